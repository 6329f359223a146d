// Start-up of the client's window against an empty Qt window: wall time from
// process start until the window is shown and the loop idles, and resident
// memory then; alternating runs, medians.
//   bench_startup [RUNS]   (default 20; QT_QPA_PLATFORM=offscreen unless set)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double milliseconds;
  long kib;
};

Sample Run(const char* program) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(program), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t child;
  if (posix_spawn(&child, program, &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char text[64] = {};
  const ssize_t n = read(out[0], text, sizeof text - 1);
  const auto ready = std::chrono::steady_clock::now();
  close(out[0]);
  waitpid(child, nullptr, 0);
  return {std::chrono::duration<double, std::milli>(ready - start).count(), n > 0 ? std::atol(text) : -1};
}

template <class T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<double> client_ms, empty_ms;
  std::vector<long> client_kib, empty_kib;
  Run(CLIENT_PROBE), Run(EMPTY_PROBE);  // warm the page cache
  for (int i = 0; i < runs; ++i) {
    const Sample client = Run(CLIENT_PROBE), empty = Run(EMPTY_PROBE);
    client_ms.push_back(client.milliseconds), client_kib.push_back(client.kib);
    empty_ms.push_back(empty.milliseconds), empty_kib.push_back(empty.kib);
  }
  const double cm = Median(client_ms), em = Median(empty_ms);
  const double ck = static_cast<double>(Median(client_kib)) / 1024, ek = static_cast<double>(Median(empty_kib)) / 1024;
  std::printf("| start-up (median of %d) | ours | empty Qt window | ratio |\n|---|---|---|---|\n", runs);
  std::printf("| time to shown and idle (ms) | %.1f | %.1f | %.2f |\n", cm, em, cm / em);
  std::printf("| resident memory then (MiB) | %.1f | %.1f | %.2f |\n", ck, ek, ck / ek);
  return 0;
}
