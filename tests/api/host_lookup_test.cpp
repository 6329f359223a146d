#include "api/host_lookup.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/charset.hpp"
#include "api/error.hpp"
#include "tests/fixture/failure_of.hpp"

namespace orlavent {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FailureOf;

// A lookup that answers only when released, and counts how often it starts.
// It owns what it shares with the test, as an abandoned lookup must.
struct HeldLookup {
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();

  // Answers 192.0.2.1, or raises `failure` when it is not empty.
  HostLookup Lookup(std::string failure = {}) const {
    return [started = started, answer = release->get_future().share(), failure](const std::string&,
                                                                                 std::uint16_t port) {
      ++*started;
      answer.wait();
      if (!failure.empty()) throw Error(Utf8ToCp1252(failure));
      return Endpoints{{boost::asio::ip::make_address("192.0.2.1"), port}};
    };
  }

  // How many lookups have started, once at least `expected` have: a lookup
  // thread may still be on its way when the call that started it has given up.
  int StartedOnceAtLeast(int expected) const {
    for (const auto give_up = Clock::now() + 10s; *started < expected && Clock::now() < give_up;) {
      std::this_thread::sleep_for(1ms);
    }
    return *started;
  }
};

TEST(ResolveBefore, ACallForAHostStillBeingLookedUpWaitsForThatLookup) {
  const HeldLookup held;
  const HostLookup lookup = held.Lookup();
  for (int click = 0; click < 3; ++click) {
    EXPECT_EQ(FailureOf([&] { ResolveBefore(lookup, "parado.teste", 80, Clock::now() + 50ms); }),
              "Tempo esgotado ao conectar a parado.teste:80");
  }
  EXPECT_EQ(held.StartedOnceAtLeast(1), 1) << "one thread for all the clicks";

  // A later call with time to spare gets the answer of the same lookup.
  const JoinedLookup later(lookup, "parado.teste", 80);
  held.release->set_value();
  EXPECT_EQ(later.Wait(Clock::now() + 10s), (Endpoints{{boost::asio::ip::make_address("192.0.2.1"), 80}}));
  EXPECT_EQ(*held.started, 1);

  // Once it has answered, the next call looks the name up afresh.
  ResolveBefore(lookup, "parado.teste", 80, Clock::now() + 10s);
  EXPECT_EQ(*held.started, 2);
}

// Each call adds its own record to the Error it catches: calls that waited
// for one failed lookup must not share one Error.
TEST(ResolveBefore, EachCallWaitingForAFailedLookupGetsAnErrorOfItsOwn) {
  const HeldLookup held;
  const HostLookup lookup = held.Lookup("Não foi possível resolver o nome falho.teste\nName or service not known");
  constexpr int kCalls = 4;
  std::vector<JoinedLookup> calls;
  for (int i = 0; i < kCalls; ++i) calls.emplace_back(lookup, "falho.teste", 80);

  // How many threads are about to wait. Not a std::latch: MinGW's libstdc++
  // 12 has no futex under its atomic waits, and their fallback can lose a
  // wake-up (GCC PR 106183); this test hung there under Wine.
  std::mutex waiting_mutex;
  std::condition_variable waiting_changed;
  int waiting = 0;
  std::exception_ptr caught[kCalls];
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kCalls; ++i) {
      threads.emplace_back([&, i] {
        {
          const std::lock_guard lock(waiting_mutex);
          ++waiting;
        }
        waiting_changed.notify_one();
        try {
          calls[i].Wait(Clock::now() + 10s);
        } catch (Error& e) {
          e.SetConsequence("registro da chamada " + std::to_string(i));
          caught[i] = std::current_exception();
        }
      });
    }
    {
      std::unique_lock lock(waiting_mutex);
      waiting_changed.wait(lock, [&] { return waiting == kCalls; });
    }
    held.release->set_value();
  }
  EXPECT_EQ(*held.started, 1);
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(caught[i]) << i;
    try {
      std::rethrow_exception(caught[i]);
    } catch (const Error& e) {
      EXPECT_EQ(Cp1252ToUtf8(e.what()), "Não foi possível resolver o nome falho.teste\nName or service not known");
      EXPECT_EQ(e.report().consequence, "registro da chamada " + std::to_string(i));
    }
  }
}

TEST(ResolveBefore, OtherHostsAndPortsHaveLookupsOfTheirOwn) {
  const HeldLookup held;
  const HostLookup lookup = held.Lookup();
  FailureOf([&] { ResolveBefore(lookup, "um.teste", 80, Clock::now() + 20ms); });
  FailureOf([&] { ResolveBefore(lookup, "um.teste", 8080, Clock::now() + 20ms); });
  FailureOf([&] { ResolveBefore(lookup, "dois.teste", 80, Clock::now() + 20ms); });
  EXPECT_EQ(held.StartedOnceAtLeast(3), 3);
  held.release->set_value();
}

TEST(ResolveBefore, ANumericHostIsNotLookedUp) {
  const HostLookup never = [](const std::string&, std::uint16_t) -> Endpoints { throw std::logic_error("looked up"); };
  EXPECT_EQ(ResolveBefore(never, "[::1]", 81, Clock::now()), (Endpoints{{boost::asio::ip::make_address("::1"), 81}}));
  EXPECT_EQ(ResolveBefore(never, "10.0.0.1", 82, Clock::now()),
            (Endpoints{{boost::asio::ip::make_address("10.0.0.1"), 82}}));
}

// Only glibc lets a test make every new thread's stack impossibly large.
#ifdef __GLIBC__
TEST(ResolveBeforeDeathTest, AThreadThatCannotStartIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // No thread can have a stack this large.
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        pthread_setattr_default_np(&huge);
        const std::string message = FailureOf([] {
          ResolveBefore([](const std::string&, std::uint16_t) { return Endpoints{}; }, "sem-thread.teste", 80,
                        Clock::now() + 1s);
        });
        std::fprintf(stderr, "%s\n", message.c_str());
        std::exit(message.starts_with("Não foi possível iniciar a resolução do nome sem-thread.teste\n") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace orlavent
