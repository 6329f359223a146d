// Starts like the program (or, built without PROBE_CLIENT_WINDOW, shows an
// empty Qt window), and once the window is shown and the event loop is idle
// prints the resident memory in KiB and the milliseconds since the moment in
// PROBE_SPAWNED_NS (steady clock), and quits.
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>

#ifdef PROBE_CLIENT_WINDOW
#include "app/shell.hpp"
#include "ui/ApiOrlaventTeste.hpp"
#endif

namespace {

long ResidentKiB() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef PROBE_CLIENT_WINDOW
  Shell shell(ApplicationTitle(argv[0]));
  Application application(argc, argv, shell);
  TForm1 window(orlavent::Service{.base_url = "http://127.0.0.1:8787/"}, shell);
  shell.SetMainWindow(&window);
#else
  QApplication application(argc, argv);
  QWidget window;
  window.resize(570, 426);
#endif
  window.show();
  // A zero timer runs once the loop has handled everything showing queued.
  QTimer::singleShot(0, [] {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const double since_spawn = static_cast<double>(std::chrono::nanoseconds(now).count() -
                                                   qEnvironmentVariable("PROBE_SPAWNED_NS").toLongLong()) / 1e6;
    std::printf("%ld %.3f\n", ResidentKiB(), since_spawn);
    std::fflush(stdout);
    QCoreApplication::quit();
  });
  return application.exec();
}
