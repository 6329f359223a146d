// The sandbox's log on a descriptor that takes nothing, or that fails.
#include "sandbox/log_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/fixture/scripted_server.hpp"

namespace {

using namespace std::chrono_literals;
using orlavent::sandbox::LogOutput;
using orlavent::testing::OwnedFd;

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
  }
  OwnedFd read_end, write_end;
};

// What arrives on `fd` until it holds `text` or 10 s pass.
std::string ReadUntil(int fd, const std::string& text) {
  std::string received;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (received.find(text) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  return received;
}

TEST(LogOutput, LinesThatCannotWaitAreDroppedAndTheirCountLoggedOnceWritingWorks) {
  Pipe output;
  Pipe errors;
  LogOutput buffer(output.write_end.get(), errors.write_end.get(), 1024);
  std::ostream log(&buffer);
  // Nobody reads yet: the pipe and the queue fill, and the rest must go
  // without a wait (a wait would hang this test).
  constexpr int kLines = 6000;
  for (int i = 0; i < kLines; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "linha %025d", i);
    log << line << std::endl;
  }

  // Every line is there or counted, in order: each count comes where the
  // lines it stands for would have been.
  const std::regex notice(R"(\S+Z - (\d+) linha\(s\) do registro descartada\(s\): a saída não as aceitava a tempo)");
  int accounted = 0;
  int dropped = 0;
  std::string pending;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (accounted < kLines && std::chrono::steady_clock::now() < give_up) {
    pending += ReadUntil(output.read_end.get(), "\n");
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      std::smatch count;
      if (std::regex_match(line, count, notice)) {
        accounted += std::stoi(count[1]);
        dropped += std::stoi(count[1]);
        continue;
      }
      char expected[40];
      std::snprintf(expected, sizeof expected, "linha %025d", accounted);
      ASSERT_EQ(line, expected);
      ++accounted;
    }
  }
  EXPECT_EQ(accounted, kLines);
  EXPECT_GT(dropped, 0);  // more than a pipe and the queue hold

  // The log goes on as before.
  log << "depois" << std::endl;
  EXPECT_EQ(ReadUntil(output.read_end.get(), "depois\n"), "depois\n");
}

TEST(LogOutput, AWriteThatFailsEndsTheLogWithOneLineOnTheErrorDescriptor) {
  const OwnedFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_NE(full.get(), -1);
  Pipe errors;
  {
    LogOutput buffer(full.get(), errors.write_end.get());
    std::ostream log(&buffer);
    for (int i = 0; i < 100; ++i) log << "linha " << i << std::endl;
  }
  errors.write_end.Reset();
  // The system's text in the locale of this test program, as the log gives it.
  EXPECT_EQ(ReadUntil(errors.read_end.get(), "(end)"),
            "orlavent-sandbox: não foi possível escrever o registro (" + std::system_category().message(ENOSPC) +
                "); o registro para aqui e o sandbox continua servindo\n");
}

}  // namespace
