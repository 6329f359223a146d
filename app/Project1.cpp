// Project1: the API Orlavent test client.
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

int main(int argc, char** argv) {
  PreferX11();
  Shell shell(ApplicationTitle(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString()));
  Application application(argc, argv, shell);

  TForm1 Form1(orlavent::Service{.base_url = ORLAVENT_BASE_URL}, shell);
  shell.SetMainWindow(&Form1);
  Form1.show();
  return application.exec();
}
