// Start-up of the client against two peers, in one run: the same form shown
// by a bare Qt program (setupUi and show, nothing else of the client) and an
// empty Qt window. Wall time from spawning the process until its window's
// first frame is painted, and resident memory then; runs interleaved,
// medians.
//   bench_startup [RUNS]   (default 20; QT_QPA_PLATFORM=offscreen unless set)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/child_process.hpp"

namespace {

struct Sample {
  double milliseconds = -1;
  long kib = -1;
};

// The probe reads the moment it was spawned from the environment and prints
// its resident memory and the milliseconds since then, at its first frame.
Sample Run(const char* program) {
  const auto spawned = std::chrono::steady_clock::now().time_since_epoch();
  setenv("PROBE_SPAWNED_NS", std::to_string(std::chrono::nanoseconds(spawned).count()).c_str(), 1);
  const std::string printed = orlavent::bench::OutputOf({program});
  Sample sample;
  std::sscanf(printed.c_str(), "%ld %lf", &sample.kib, &sample.milliseconds);
  return sample;
}

struct Peer {
  const char* program;
  std::vector<double> ms;
  std::vector<long> kib;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  std::array<Peer, 3> peers{{{CLIENT_PROBE, {}, {}}, {BARE_FORM_PROBE, {}, {}}, {EMPTY_PROBE, {}, {}}}};
  for (Peer& peer : peers) Run(peer.program);  // warm the page cache
  // Each round starts with the next peer: where a run falls in the round
  // moved its time by about 10 % here, so every peer takes every place.
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < peers.size(); ++k) {
      Peer& peer = peers[(static_cast<std::size_t>(i) + k) % peers.size()];
      const Sample sample = Run(peer.program);
      peer.ms.push_back(sample.milliseconds);
      peer.kib.push_back(sample.kib);
    }
  }
  const auto ms = [](const Peer& peer) { return orlavent::bench::Median(peer.ms); };
  const auto mib = [](const Peer& peer) { return static_cast<double>(orlavent::bench::Median(peer.kib)) / 1024; };
  const Peer &client = peers[0], &bare = peers[1], &empty = peers[2];
  std::printf("| start-up, %s (median of %d) | client | bare form | empty window | client / bare form | client / empty |\n",
              std::getenv("QT_QPA_PLATFORM"), runs);
  std::printf("|---|---|---|---|---|---|\n");
  std::printf("| time to first frame (ms) | %.1f | %.1f | %.1f | %.2f | %.2f |\n", ms(client), ms(bare), ms(empty),
              ms(client) / ms(bare), ms(client) / ms(empty));
  std::printf("| resident memory then (MiB) | %.1f | %.1f | %.1f | %.2f | %.2f |\n", mib(client), mib(bare), mib(empty),
              mib(client) / mib(bare), mib(client) / mib(empty));
  return 0;
}
