#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>

#include "ui/boxes.hpp"

// The program's title: the executable's file name without its folder and
// without everything from its first "." on. It captions both boxes; the main
// window keeps its own caption.
QString ApplicationTitle(const QString& program_path);

// What the error box says: the message, with a "." added when its last
// character's code is above that of ".".
QString ErrorBoxText(const QString& message);

// The two modal boxes through which the program speaks to the operator.
class Shell : public Boxes {
 public:
  explicit Shell(QString title) : title_(std::move(title)) {}

  // The window the error box is modal over.
  void SetMainWindow(QWidget* window) { main_window_ = window; }
  const QString& title() const { return title_; }

  void Information(const QString& text) override;
  void Error(const QString& message) override;

 private:
  QString title_;
  QPointer<QWidget> main_window_;
};

// Catches, as a last resort, any failure that escapes an event handler that
// was not connected through the shell's guard, so that it never unwinds
// through Qt's own frames.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv, Boxes& boxes) : QApplication(argc, argv), boxes_(boxes) {}
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  Boxes& boxes_;
};
