#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QTranslator>

#include "ui/boxes.hpp"

// The program's title: the executable's file name without its folder and
// without everything from its first "." on. It captions both boxes; the main
// window keeps its own caption.
QString ApplicationTitle(const QString& program_path);

// What a box shows of a text: all of it up to kBoxCharacters characters;
// beyond that, the first kBoxCharacters, a line break and a line that gives
// the whole text's length.
inline constexpr qsizetype kBoxCharacters = 4096;
QString BoxText(const QString& text);

// The two modal boxes through which the program speaks to the operator.
class Shell : public Boxes {
 public:
  explicit Shell(QString title) : title_(std::move(title)) {}

  // The window the error box is modal over.
  void SetMainWindow(QWidget* window) { main_window_ = window; }
  const QString& title() const { return title_; }

  void Information(const QString& text) override;
  void Error(const QString& message, const QString& details) override;

 private:
  QString title_;
  QPointer<QWidget> main_window_;
};

// Loads Qt's Brazilian Portuguese texts (context menus, standard buttons)
// from `folder` into `translator` and installs it, whatever the system's
// locale: the window is in Portuguese. Without the file the program carries
// on in English and says so in one line on standard error.
bool InstallQtTranslation(QTranslator& translator, const QString& folder);

// The application object: Qt's own texts in Portuguese, and a last resort
// that catches any failure escaping an event handler that was not connected
// through the shell's guard, so that it never unwinds through Qt's frames.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv, Boxes& boxes);
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  Boxes& boxes_;
  QTranslator qt_texts_;
};
