#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <thread>

namespace orlavent::sandbox {

// The time of a log line: UTC, to the second, as 2026-12-24T18:30:00Z.
std::string LogTime();

// The stream buffer of the sandbox's log on a file descriptor that nobody may
// be reading (a full pipe, a terminal on hold) or that may go away (`| head`).
// Each line, ended by a flush, is handed to a thread of its own that writes
// it, so serving never waits on the descriptor. While more than
// `queue_bytes` wait, further lines are dropped and counted; once writing
// works again the count is logged. A write that fails ends logging with one
// line on `errors_fd`; serving goes on.
class LogOutput : public std::streambuf {
 public:
  explicit LogOutput(int fd, int errors_fd = 2, std::size_t queue_bytes = 64 * 1024);
  // Writes what is queued, waiting for it a second at most: a descriptor
  // that takes nothing must not hold up the end of the program.
  ~LogOutput() override;
  LogOutput(const LogOutput&) = delete;
  LogOutput& operator=(const LogOutput&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize size) override;
  int sync() override;

 private:
  struct Queue;
  static void WriteLines(Queue& queue);  // the writer's loop
  std::string line_;
  // Shared with the writer, which may outlive this when the descriptor blocks.
  std::shared_ptr<Queue> queue_;
  std::thread writer_;
};

}  // namespace orlavent::sandbox
