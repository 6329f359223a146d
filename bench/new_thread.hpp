#pragma once

#include <exception>
#include <thread>
#include <type_traits>

namespace orlavent::bench {

// Runs `work` on a thread of its own and waits for it: the window runs each
// action so (ui/worker.cpp), and so does every contestant here, since a new
// thread is where the exchange then starts (cold thread-local caches, a new
// stack). What `work` raises comes back here.
template <class Work>
std::invoke_result_t<Work> OnNewThread(Work work) {
  std::invoke_result_t<Work> result{};
  std::exception_ptr failure;
  std::thread([&] {
    try {
      result = work();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace orlavent::bench
