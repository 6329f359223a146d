#pragma once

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

}  // namespace orlavent::bench
