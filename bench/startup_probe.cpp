// One of three programs whose start-up is compared, chosen at build time:
//   PROBE_CLIENT     the client itself, through the very function Project1 runs;
//   PROBE_BARE_FORM  a bare Qt program that shows the same form: the generated
//                    setupUi and show, nothing else of the client;
//   (neither)        an empty Qt window of the same size.
// Once the window's first frame is painted and the event loop is about to
// wait, it prints its resident memory in KiB and the milliseconds since the
// moment in PROBE_SPAWNED_NS (steady clock), and quits.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>
#include <chrono>
#include <cstdio>

#ifdef PROBE_CLIENT
#include "app/program.hpp"
#include "ui/ApiOrlaventTeste.hpp"
#endif
#ifdef PROBE_BARE_FORM
#include "ui_ApiOrlaventTeste.h"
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

// Watches for the window's first paint; the first time the loop is about to
// wait after it, that frame is complete (painted and flushed) and the clock
// stops. The same rule for all three programs.
class FirstFrame : public QObject {
 public:
  explicit FirstFrame(QWidget& window) : window_(window) {
    window_.installEventFilter(this);
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (painted_) Report();
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Paint) painted_ = true;
    return false;
  }

 private:
  void Report() {
    if (reported_) return;
    reported_ = true;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const double since_spawn = static_cast<double>(std::chrono::nanoseconds(now).count() -
                                                   qEnvironmentVariable("PROBE_SPAWNED_NS").toLongLong()) / 1e6;
    std::printf("%ld %.3f\n", ResidentKiB(), since_spawn);
    std::fflush(stdout);
    window_.close();
  }

  QWidget& window_;
  bool painted_ = false;
  bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef PROBE_CLIENT
  FirstFrame* probe = nullptr;
  const int status = RunProgram(argc, argv, orlavent::Service{.base_url = "http://127.0.0.1:8787/"},
                                [&probe](TForm1& window) { probe = new FirstFrame(window); });
  delete probe;
  return status;
#else
  QApplication application(argc, argv);
  QWidget window;
#ifdef PROBE_BARE_FORM
  Ui::TForm1 form;
  form.setupUi(&window);
#else
  window.resize(570, 426);
#endif
  window.show();
  const FirstFrame probe(window);
  return application.exec();
#endif
}
