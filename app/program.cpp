#include "app/program.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

#include "app/shell.hpp"
#include "ui/ApiOrlaventTeste.hpp"
#include "ui/worker.hpp"

namespace {

// Only X11 honours a window's own position and a box centred on the screen;
// a Wayland session that also offers X11 is asked for it.
void PreferX11() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      !qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
}

// The window holds the client secret and the token in its fields, and a
// failed exchange's record while its box is open: a core dump would write
// them to a file. Soft and hard limit both, so nothing later raises them.
// Windows writes a crash dump only where an administrator has asked for one
// (Windows Error Reporting's LocalDumps), and a program cannot decline it
// without writing to the registry.
void NoCoreDumps() {
#ifndef _WIN32
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) std::perror("setrlimit(RLIMIT_CORE)");
#endif
}

}  // namespace

int RunProgram(int argc, char** argv, orlavent::Service service, const std::function<void(TForm1&)>& shown) {
  NoCoreDumps();
  PreferX11();
  int status = 0;
  {
    Shell shell(ApplicationTitle(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString()));
    Application application(argc, argv, shell);

    TForm1 Form1(std::move(service), shell);
    shell.SetMainWindow(&Form1);
    Form1.show();
    if (shown) shown(Form1);
    status = application.exec();
  }
  // An exchange still waiting when the window closed runs on a detached
  // thread: nothing waits for it and its outcome is dropped. The process
  // ends here, without the exit-time clean-up of the libraries (OpenSSL's
  // among it) that the thread may still be using.
  if (Worker::Running() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
