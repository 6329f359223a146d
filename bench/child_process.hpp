#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace orlavent::bench {

// Runs a program with these arguments and returns what it printed on its
// standard output, once it has ended.
std::string OutputOf(std::vector<std::string> argv);
// The same, or nothing when the program did not exit with status 0: a
// failed measurement, never a figure.
std::optional<std::string> OutputIfSucceeded(std::vector<std::string> argv);

// This process's own peak resident memory in KiB (VmHWM). getrusage's
// ru_maxrss would do but for one thing: it survives execve, so a spawned
// child would start with its parent's figure.
long PeakResidentKiB();
// The same for another process, by its id.
long PeakResidentKiBOf(int pid);

// Starts the peak afresh from what is resident now (Linux's clear_refs).
void ResetPeakResident();

// The middle one of the figures that runs gave (the upper middle of an even
// count); a default value when there were none.
template <class T>
T Median(std::vector<T> values) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace orlavent::bench
