/*
 * Runs a command, collecting its standard output through a pipe, and reads or resets peak memory
 * figures through /proc. A run blocks until the child's output ends and the child exits; a pipe or
 * spawn failure throws, while a child that ends badly gives no value, which OutputOf turns into an
 * empty string.
 */
#include "bench/child_process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace orlavent::bench {

std::string OutputOf(std::vector<std::string> argv) { return OutputIfSucceeded(std::move(argv)).value_or(""); }

std::optional<std::string> OutputIfSucceeded(std::vector<std::string> argv) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t child;
  const int status = posix_spawn(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end must be closed before the read loop, or read() would never report
  // end of file.
  close(out[1]);
  if (status != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  std::string output;
  char chunk[4096];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  int exit_status = 0;
  // The wait comes after the draining: a child with more output than the pipe holds would block
  // writing and never exit. Death by a signal fails WIFEXITED, so the output gathered so far is
  // dropped.
  if (waitpid(child, &exit_status, 0) != child || !WIFEXITED(exit_status) || WEXITSTATUS(exit_status) != 0) {
    return std::nullopt;
  }
  return output;
}

namespace {

// The VmHWM line of a /proc/.../status file, in KiB; -1 when there is none.
long PeakResidentIn(const std::string& status_file) {
  FILE* status = std::fopen(status_file.c_str(), "r");
  char line[256];
  long kib = -1;
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  if (status != nullptr) std::fclose(status);
  return kib;
}

}  // namespace

long PeakResidentKiB() { return PeakResidentIn("/proc/self/status"); }

long PeakResidentKiBOf(int pid) { return PeakResidentIn("/proc/" + std::to_string(pid) + "/status"); }

void ResetPeakResident() {
  // If the file cannot be opened, nothing is reported and the earlier peak stands.
  if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
}

}  // namespace orlavent::bench
