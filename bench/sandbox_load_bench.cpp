// The sandbox under load: CLIENTS threads, each with the real client code,
// ask for a token and then send SMS with accented text (Windows-1252) for
// SECONDS, one request per connection. The same clients then run against the
// floor: a one-thread server in a process of its own that reads each request
// and writes a prepared reply, parsing and deciding nothing.
//   bench_sandbox_load [CLIENTS [SECONDS]]   (default 200 clients, 5 s)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/actions.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "bench/child_process.hpp"
#include "bench/loopback_server.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A server in a child process, found by the URL in its first line of output.
class Child {
 public:
  // Returns only once the server has printed its address, so base_url() is ready for every caller
  // of a finished object.
  explicit Child(std::vector<std::string> argv) {
    int out[2];
    // Both ends close on exec. The copy that dup2 puts on descriptor 1 does not carry the flag, so
    // standard output is the child's only hold on the pipe.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // posix_spawn wants a null-ended array of mutable char pointers; these point into argv, which
    // outlives the call.
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const int status = ::posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
    if (status != 0) throw std::runtime_error("cannot start " + argv[0]);
    std::string seen;
    char chunk[512];
    const std::regex where(R"(http://127\.0\.0\.1:\d+/)");
    std::smatch match;
    // The address may arrive split over several reads, so the search runs again over all text so
    // far. The pattern's closing slash keeps a port cut short, such as :87 of :8787/, from
    // matching.
    while (!std::regex_search(seen, match, where)) {
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("no address from " + argv[0]);
      seen.append(chunk, static_cast<std::size_t>(n));
    }
    base_url_ = match[0];
    // The log goes on; something must read it so that the server never waits on the pipe.
    drain_ = std::thread([fd = output_] {
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
    });
  }
  ~Child() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The child's death closes the write end, so the drain thread reads end of file and finishes.
    // The descriptor is closed only after that, as the thread still reads from it.
    drain_.join();
    ::close(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  const std::string& base_url() const { return base_url_; }
  long PeakResidentKiB() const { return orlavent::bench::PeakResidentKiBOf(pid_); }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string base_url_;
  std::thread drain_;
};

// The rate and percentiles cover successful requests only, and stay 0 when there were none.
struct Figures {
  double per_second = 0;
  double p50_ms = 0, p99_ms = 0;
  std::size_t failures = 0;
};

Figures Load(const std::string& base_url, std::size_t clients, std::chrono::seconds length, bool floor) {
  const orlavent::Service service{.base_url = base_url};
  const std::string text = orlavent::Utf8ToCp1252("Olá, a situação da ligação é ótima: ação às 9h.");
  // Each thread appends only to its own vector, so no lock is needed; the outer vector is sized
  // beforehand and never moves.
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<std::size_t> failures{0};
  std::atomic<bool> go{false};
  const auto end_after = [&] { return Clock::now() + length; };
  std::vector<std::thread> threads;
  Clock::time_point end;
  for (std::size_t c = 0; c < clients; ++c) {
    // c is copied because the loop changes it; the rest is shared by reference, which holds
    // because every thread is joined before Load returns.
    threads.emplace_back([&, c] {
      while (!go.load()) std::this_thread::yield();
      std::string token;
      for (std::size_t i = 0; Clock::now() < end; ++i) {
        const auto start = Clock::now();
        try {
          // Against the floor every reply is the same token reply.
          if (token.empty() || i % 8 == 0 || floor) {
            // With i at 0, 8, 16 a new token is fetched, and the seven turns between send SMS with
            // it. A failed first fetch leaves the token empty, so the next turn tries again.
            token = orlavent::RequestToken(service, "demo", "demo").token;
          } else {
            orlavent::SendSms(service, token, text, "+55 11 3000-0000", "+5521999990000");
          }
          latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } catch (const orlavent::Error&) {
          ++failures;
        }
      }
    });
  }
  const auto started = Clock::now();
  // Must be written before go: the threads read end without a lock, and only after they see go
  // set.
  end = end_after();
  go = true;
  for (std::thread& t : threads) t.join();
  // Measured after the joins, since a request begun just before end still finishes and counts.
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Figures figures;
  figures.failures = failures;
  if (!all.empty()) {
    figures.per_second = static_cast<double>(all.size()) / seconds;
    figures.p50_ms = all[all.size() / 2];
    // With 1000 samples this is index 990; the index stays below the size even for one sample.
    figures.p99_ms = all[all.size() * 99 / 100];
  }
  return figures;
}

int Floor() {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<oauth><access_token>" + std::string(48, 'a') +
      "</access_token></oauth>";
  const orlavent::bench::LoopbackServer server(orlavent::bench::Framed(body, "content-length"));
  std::printf("%s\n", server.base_url().c_str());
  // Standard output is a pipe here, hence buffered; without the flush the parent would wait for
  // the address forever.
  std::fflush(stdout);
  // Keeps server in scope until the SIGTERM from ~Child ends the process.
  pause();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before the numbers are read, because strtoul would turn --floor into 0 clients.
  if (argc == 2 && std::strcmp(argv[1], "--floor") == 0) return Floor();
  const std::size_t clients = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::chrono::seconds length(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5);

  std::printf("| server | clients | requests/s | p50 (ms) | p99 (ms) | failed | peak memory (MiB) |\n|---|---|---|---|---|---|---|\n");
  const struct {
    const char* name;
    std::vector<std::string> argv;
    bool floor;
  } servers[] = {
      {"orlavent-sandbox (token, then SMS with accents)", {ORLAVENT_SANDBOX_PATH, "--port", "0"}, false},
      {"floor: prepared reply, one thread", {"/proc/self/exe", "--floor"}, true},
  };
  for (const auto& s : servers) {
    // Lives for one turn of the loop, so the first server is gone before the second starts.
    const Child child(s.argv);
    const long idle = child.PeakResidentKiB();
    const Figures f = Load(child.base_url(), clients, length, s.floor);
    std::printf("| %s | %zu | %.0f | %.2f | %.2f | %zu | %.1f (idle %.1f) |\n", s.name, clients, f.per_second, f.p50_ms,
                f.p99_ms, f.failures, child.PeakResidentKiB() / 1024.0, idle / 1024.0);
    std::fflush(stdout);
  }
  return 0;
}
