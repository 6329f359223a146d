#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/child_process.hpp"

namespace orlavent::bench {

// One contestant of a row: runs one block of its work and returns the time
// it took in microseconds, or a negative figure when it failed.
struct Contestant {
  std::string name;
  std::function<double()> block;
};

// A row measured in paired rounds: each round runs one block of every
// contestant, in rotation (round r starts with contestant r), and divides
// the first contestant's time by each other's within that round. Load on a
// shared machine comes and goes over seconds; two blocks a few milliseconds
// apart see much the same of it, so the ratio of a round keeps where the
// ratio of two medians taken at different times does not.
struct RowFigures {
  std::vector<double> median_us;  // per contestant, per block
  // Per other contestant (index i - 1 for contestant i): the first one's
  // time divided by its, one a round.
  std::vector<std::vector<double>> ratios;
  bool failed = false;
};

inline RowFigures PairedRounds(std::vector<Contestant>& contestants, int rounds) {
  const std::size_t n = contestants.size();
  std::vector<std::vector<double>> times(n);
  RowFigures row;
  row.ratios.resize(n - 1);
  // One block of each, not counted: the code and the data are in the caches
  // for the rounds (a warm process).
  for (auto& c : contestants) row.failed = row.failed || c.block() < 0;
  for (int round = 0; round < rounds && !row.failed; ++round) {
    std::vector<double> took(n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = (static_cast<std::size_t>(round) + k) % n;
      took[i] = contestants[i].block();
      row.failed = row.failed || took[i] < 0;
    }
    for (std::size_t i = 0; i < n; ++i) times[i].push_back(took[i]);
    for (std::size_t i = 1; i < n; ++i) row.ratios[i - 1].push_back(took[0] / took[i]);
  }
  for (const auto& t : times) row.median_us.push_back(Median(t));
  return row;
}

// "1.12 (1.05-1.31)": the median of the paired ratios and their spread.
inline std::string RatioText(std::vector<double> ratios) {
  if (ratios.empty()) return "-";
  std::sort(ratios.begin(), ratios.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", Median(ratios), ratios.front(), ratios.back());
  return text;
}

// The machine's load average over the last minute, as /proc/loadavg gives it.
inline std::string LoadAverage() {
  std::FILE* const file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return "?";
  double one = 0, five = 0;
  const int got = std::fscanf(file, "%lf %lf", &one, &five);
  std::fclose(file);
  if (got != 2) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", one);
  return text;
}

}  // namespace orlavent::bench
