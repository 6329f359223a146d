// The program as Project1 runs it, against the base URL given as its only
// argument. Once the window is shown it says its core file limits ("core
// SOFT HARD"), clicks "request_token" and, while that exchange waits,
// closes the window as its close button does, saying "closing" on standard
// output just before.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/program.hpp"
#include "ui/ApiOrlaventTeste.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  return RunProgram(argc, argv, orlavent::Service{.base_url = argv[1]}, [](TForm1& window) {
#ifndef _WIN32
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    std::printf("core %llu %llu\n", static_cast<unsigned long long>(core.rlim_cur),
                static_cast<unsigned long long>(core.rlim_max));
#endif
    auto* button = window.findChild<QPushButton*>("request_token");
    if (button == nullptr) std::exit(3);
    button->click();
    QTimer::singleShot(500, &window, [&window] {
      std::printf("closing\n");
      std::fflush(stdout);
      window.close();
    });
  });
}
