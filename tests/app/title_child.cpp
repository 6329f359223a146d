// The program as Project1 runs it, against the base URL given as its only
// argument, for a test that runs it under another file name. Clicks
// "request_token" twice (a token, then a refusal), closes each box as it
// comes up, prints the title of each box (and the refusal's text) and the
// window's own title, and closes the window.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/box.hpp"
#include "app/program.hpp"
#include "ui/ApiOrlaventTeste.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  return RunProgram(argc, argv, orlavent::Service{.base_url = argv[1]}, [](TForm1& window) {
    auto* button = window.findChild<QPushButton*>("request_token");
    if (button == nullptr) std::exit(3);
    auto* poll = new QTimer(&window);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, button, seen = QStringList()]() mutable {
      auto* box = qobject_cast<Box*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      seen << (seen.empty() ? box->windowTitle() : box->windowTitle() + ":" + box->text());
      box->okButton()->click();
      if (seen.size() == 1) {
        // Once this box's action has ended.
        QTimer::singleShot(0, button, &QPushButton::click);
        return;
      }
      std::printf("information=[%s] error=[%s] window=[%s]\n", qPrintable(seen[0]), qPrintable(seen[1]),
                  qPrintable(window.windowTitle()));
      std::fflush(stdout);
      window.close();
    });
    poll->start();
    button->click();
  });
}
