#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

// A modal box through which the program speaks to the operator: the
// style's picture for `icon` (none for NoIcon), the text, "OK" and, when
// there are details, a button that shows them below the text. Made of
// Qt's public widgets alone, so that no Qt update can take a part away.
//
// It opens where the operator looks for it: centred on the screen that
// holds the main window, and never larger than that screen's available
// area. Opened details that would run past it give up the height that is
// too much (down to three lines) and scroll inside; then a text too long
// for the screen scrolls; the box is centred again on its new size.
//
// Both texts are plain: what a server sent must not be able to format,
// hide or link anything. The details are reachable from the keyboard (Tab
// from OK), read-only but selectable line by line, named "Detalhes" for a
// screen reader, and in the system's fixed-width font, so that their
// columns and the bytes shown as \xNN line up as they were sent.
class Box : public QDialog {
  Q_OBJECT

 public:
  // `parent`: the window it is modal over, if any; `main_window`: the one
  // whose screen it opens on. Empty `details`: no details button.
  Box(QMessageBox::Icon icon, const QString& title, const QString& text, const QString& details, QWidget* parent,
      QWidget* main_window);

  QMessageBox::Icon icon() const { return icon_; }
  QString text() const;
  QString details() const;
  Qt::TextFormat textFormat() const;
  QPushButton* okButton() const { return ok_; }
  // Null without details.
  QPushButton* detailsButton() const { return details_button_; }
  QPlainTextEdit* detailsView() const { return details_; }
  bool textScrolls() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ToggleDetails();
  QScreen* Screen() const;
  QSize FrameSize() const;
  QSize Needed();
  void Place();

  const QMessageBox::Icon icon_;
  QPointer<QWidget> main_window_;
  QLabel* picture_;               // children of the box
  QLabel* text_;
  QScrollArea* scroll_;
  QPushButton* ok_;
  QPushButton* details_button_ = nullptr;
  QPlainTextEdit* details_ = nullptr;
};
