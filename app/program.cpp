#include "app/program.hpp"

#include <QtGlobal>

#include "app/shell.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

// Only X11 honours a window's own position and a box centred on the screen;
// a Wayland session that also offers X11 is asked for it.
void PreferX11() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      !qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
}

}  // namespace

int RunProgram(int argc, char** argv, orlavent::Service service, const std::function<void(TForm1&)>& shown) {
  PreferX11();
  Shell shell(ApplicationTitle(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString()));
  Application application(argc, argv, shell);

  TForm1 Form1(std::move(service), shell);
  shell.SetMainWindow(&Form1);
  Form1.show();
  if (shown) shown(Form1);
  // An exchange still waiting when the window closes runs on a detached
  // thread: nothing here waits for it, and its outcome is dropped.
  return application.exec();
}
