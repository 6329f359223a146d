// Start-up of the client's window against an empty Qt window: wall time from
// spawning the process until the window is shown and the loop idles, and
// resident memory then; alternating runs, medians.
//   bench_startup [RUNS]   (default 20; QT_QPA_PLATFORM=offscreen unless set)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/child_process.hpp"

namespace {

struct Sample {
  double milliseconds;
  long kib;
};

// The probe reads the moment it was spawned from the environment and prints
// its resident memory and the milliseconds since then, once shown and idle.
Sample Run(const char* program) {
  const auto spawned = std::chrono::steady_clock::now().time_since_epoch();
  setenv("PROBE_SPAWNED_NS", std::to_string(std::chrono::nanoseconds(spawned).count()).c_str(), 1);
  const std::string printed = orlavent::bench::OutputOf({program});
  Sample sample{-1, -1};
  std::sscanf(printed.c_str(), "%ld %lf", &sample.kib, &sample.milliseconds);
  return sample;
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
