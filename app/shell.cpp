#include "app/shell.hpp"

#include <QFileInfo>
#include <QMessageBox>

QString ApplicationTitle(const QString& program_path) {
  const QString name = QFileInfo(program_path).fileName();
  return name.left(name.indexOf(u'.'));
}

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

void Shell::Information(const QString& text) {
  // No parent: the box opens centred on the screen, and exec() keeps the
  // main window from taking input until it is closed.
  QMessageBox box(QMessageBox::NoIcon, title_, text, QMessageBox::Ok);
  box.exec();
}

void Shell::Error(const QString& message) {
  QMessageBox box(QMessageBox::Critical, title_, ErrorBoxText(message), QMessageBox::Ok, main_window_);
  box.setWindowModality(Qt::WindowModal);
  box.exec();
}

bool Application::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  boxes_.Guard([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}
