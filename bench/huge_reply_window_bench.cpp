// The window on a token reply at the 1 MiB body bound, its token Windows-1252
// ASCII or accented, every clock started at the click: to the reply's last
// byte leaving the server and to the information box's first painted frame
// (the box's lag behind the reply's end is the difference); from closing the
// box to the token in its field and to the field's next painted frame; the
// longest pause of the window's event loop (a 10 ms timer) during the
// exchange and after the box closes; peak resident memory. The floor is the
// token action alone on the same reply on a new thread, no window, from the
// call. Each case runs in a fresh child process, RUNS times, interleaved.
//   bench_huge_reply_window [RUNS]   (default 3; QT_QPA_PLATFORM=offscreen unless set)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "api/actions.hpp"
#include "api/bounds.hpp"
#include "app/box.hpp"
#include "app/shell.hpp"
#include "bench/child_process.hpp"
#include "bench/new_thread.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A token reply whose body is exactly the 1 MiB bound: "ascii" is a hex
// token, "accented" is Portuguese text in Windows-1252.
std::string TokenReply(const std::string& kind) {
  const std::string open = "<oauth><access_token>", close = "</access_token></oauth>";
  const std::size_t body = orlavent::kReplyBodyBound;
  const std::string piece = kind == "ascii" ? "0123456789abcdef" : "a\xE7\xE3o \xE9 \xFAtil, n\xE3o? ";
  std::string text;
  text.reserve(body);
  while (text.size() + piece.size() <= body - open.size() - close.size()) text += piece;
  text.append(body - open.size() - close.size() - text.size(), 'x');
  const std::string xml = open + text + close;
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

// Answers one connection with `reply` and notes when its last byte was sent.
class OneReplyServer {
 public:
  explicit OneReplyServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneReplyServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  Clock::time_point sent() const { return Clock::time_point(Clock::duration(sent_.load())); }

 private:
  void Serve() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char chunk[4096];
    while (request.find("&format=xml&\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    for (std::size_t at = 0; at < reply_.size();) {
      const ssize_t n = ::send(client, reply_.data() + at, reply_.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    sent_ = Clock::now().time_since_epoch().count();
    ::shutdown(client, SHUT_WR);
    while (::recv(client, chunk, sizeof chunk, 0) > 0) {
    }
    ::close(client);
  }

  const std::string reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<Clock::rep> sent_{0};
  std::thread thread_;
};

int Floor(const std::string& kind) {
  OneReplyServer server(TokenReply(kind));
  const auto start = Clock::now();
  const auto result = orlavent::bench::OnNewThread(
      [&] { return orlavent::RequestToken(orlavent::Service{.base_url = server.base_url()}, "id", "segredo"); });
  const auto done = Clock::now();
  std::printf("%.1f %.1f %ld %zu\n", Ms(done - start), Ms(done - server.sent()), orlavent::bench::PeakResidentKiB(),
              result.token.size());
  return 0;
}

// The pauses of the window's event loop, as a 10 ms timer sees them.
struct Pauses {
  Clock::time_point last = Clock::now();
  double longest = 0;
  void Tick() {
    const auto now = Clock::now();
    longest = std::max(longest, Ms(now - last));
    last = now;
  }
  void Restart() { last = Clock::now(), longest = 0; }
};

int Window(int argc, char** argv, const std::string& kind) {
  Shell shell("bench");
  Application application(argc, argv, shell);
  OneReplyServer server(TokenReply(kind));
  TForm1 form(orlavent::Service{.base_url = server.base_url()}, shell);
  shell.SetMainWindow(&form);
  form.show();
  auto* field = form.findChild<QLineEdit*>("access_token");
  auto* button = form.findChild<QPushButton*>("request_token");
  if (field == nullptr || button == nullptr) return 3;

  Pauses pauses;
  double exchange_pause = 0;
  Clock::time_point clicked, box_painted, closed, token_set, field_painted;
  bool box_paint_seen = false, field_paint_seen = false;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { pauses.Tick(); });
  QObject::connect(field, &QLineEdit::textChanged, field, [&] { token_set = Clock::now(); });

  // Paints of the box, and of the field once the token is in it.
  struct PaintWatch : QObject {
    std::function<void(QWidget*)> painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint && watched->isWidgetType()) painted(static_cast<QWidget*>(watched));
      return false;
    }
  } watch;
  watch.painted = [&](QWidget* widget) {
    if (qobject_cast<Box*>(widget->window()) != nullptr) box_paint_seen = true;
    if (widget == field && token_set != Clock::time_point()) field_paint_seen = true;
  };
  application.installEventFilter(&watch);

  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &watch, [&] {
    if (box_paint_seen && box_painted == Clock::time_point()) {
      box_painted = Clock::now();
      exchange_pause = pauses.longest;
      auto* box = qobject_cast<Box*>(QApplication::activeModalWidget());
      if (box == nullptr) std::exit(4);
      QTimer::singleShot(0, box, [&, box] {
        pauses.Restart();
        closed = Clock::now();
        box->okButton()->click();
      });
    } else if (field_paint_seen && field_painted == Clock::time_point()) {
      field_painted = Clock::now();
      form.close();
    }
  });

  QTimer::singleShot(100, &form, [&] {
    ticker.start(10);
    pauses.Restart();
    clicked = Clock::now();
    button->click();
  });
  application.exec();
  std::printf("%.1f %.1f %.1f %.1f %.1f %.1f %ld %lld\n", Ms(server.sent() - clicked), Ms(box_painted - clicked),
              Ms(token_set - closed), Ms(field_painted - closed), exchange_pause, pauses.longest,
              orlavent::bench::PeakResidentKiB(), static_cast<long long>(field->text().size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--floor") == 0) return Floor(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--window") == 0) return Window(argc, argv, argv[2]);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;

  std::printf("| token | floor: call to token (ms) | floor: reply end to token (ms) | click to reply end (ms) "
              "| click to box painted (ms) | box after reply end (ms) | longest loop pause, exchange (ms) "
              "| box closed to token in field (ms) | box closed to field painted (ms) | longest loop pause, after (ms) "
              "| peak memory floor / window (MiB) |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (int run = 0; run < runs; ++run) {
    for (const std::string kind : {"ascii", "accented"}) {
      double floor_ms = -1, floor_after = -1, reply_end = -1, box = -1, set = -1, painted = -1, pause_in = -1,
             pause_after = -1;
      long floor_kib = -1, window_kib = -1, characters = -1;
      std::size_t token = 0;
      const auto floor = orlavent::bench::OutputIfSucceeded({"/proc/self/exe", "--floor", kind});
      const auto window = orlavent::bench::OutputIfSucceeded({"/proc/self/exe", "--window", kind});
      // A child that failed is a failed row, never a figure.
      if (!floor || !window ||
          std::sscanf(floor->c_str(), "%lf %lf %ld %zu", &floor_ms, &floor_after, &floor_kib, &token) != 4 ||
          std::sscanf(window->c_str(), "%lf %lf %lf %lf %lf %lf %ld %ld", &reply_end, &box, &set, &painted, &pause_in,
                      &pause_after, &window_kib, &characters) != 8) {
        std::printf("| 1 MiB %s | failed | | | | | | | | | |\n", kind.c_str());
        continue;
      }
      std::printf("| 1 MiB %s (%ld characters) | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.0f / %.0f |\n",
                  kind.c_str(), characters, floor_ms, floor_after, reply_end, box, box - reply_end, pause_in, set,
                  painted, pause_after, static_cast<double>(floor_kib) / 1024, static_cast<double>(window_kib) / 1024);
      std::fflush(stdout);
    }
  }
  return 0;
}
