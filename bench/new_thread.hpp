#pragma once

#include <time.h>

#include <exception>
#include <thread>
#include <type_traits>

namespace orlavent::bench {

// The CPU time this thread has used, in microseconds.
inline double ThreadCpuUs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Runs `work` on a thread of its own and waits for it: the window runs each
// action so (ui/worker.cpp), and so does every contestant here, since a new
// thread is where the exchange then starts (cold thread-local caches, a new
// stack). What `work` raises comes back here. With `cpu_us`, adds the CPU
// time `work` took on that thread: on a loaded machine waiting for the
// scheduler swamps wall times, and a thread's own CPU time is what stays
// comparable.
template <class Work>
std::invoke_result_t<Work> OnNewThread(Work work, double* cpu_us = nullptr) {
  std::invoke_result_t<Work> result{};
  std::exception_ptr failure;
  std::thread([&] {
    const double start = ThreadCpuUs();
    try {
      result = work();
    } catch (...) {
      failure = std::current_exception();
    }
    if (cpu_us != nullptr) *cpu_us += ThreadCpuUs() - start;
  }).join();
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace orlavent::bench
