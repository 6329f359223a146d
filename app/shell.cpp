#include "app/shell.hpp"

#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

namespace {

// A box with the text and one OK button; the style's picture on the button
// is dropped, so the only icon a box can have is its own.
void ShowBox(QMessageBox& box) {
  box.button(QMessageBox::Ok)->setIcon(QIcon());
  box.exec();
}

}  // namespace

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
  ShowBox(box);
}

void Shell::Error(const QString& message) {
  QMessageBox box(QMessageBox::Critical, title_, ErrorBoxText(message), QMessageBox::Ok, main_window_);
  box.setWindowModality(Qt::WindowModal);
  ShowBox(box);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  boxes_.Guard([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}
