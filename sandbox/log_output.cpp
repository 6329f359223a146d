#include "sandbox/log_output.hpp"

#ifndef _WIN32
#include <poll.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

namespace orlavent::sandbox {

struct LogOutput::Queue {
  Queue(int fd, int errors_fd, std::size_t limit) : fd(fd), errors_fd(errors_fd), limit(limit) {}
  const int fd;
  const int errors_fd;
  const std::size_t limit;
  std::mutex mutex;
  std::condition_variable changed;
  std::string pending;      // lines not yet written
  std::size_t dropped = 0;  // lines dropped since the last ones written
  bool stopping = false;
  bool failed = false;
  bool finished = false;  // the writer is done
};

namespace {

using namespace std::chrono_literals;

// Writes the whole text; false, with errno set, when the descriptor fails.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
#ifndef _WIN32  // the C runtime's descriptors on Windows are never non-blocking
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Someone else has made the descriptor non-blocking: wait for room.
      pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
      ::poll(&room, 1, -1);
#endif
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}
}  // namespace

std::string LogTime() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void LogOutput::WriteLines(Queue& queue) {
  std::unique_lock lock(queue.mutex);
  for (;;) {
    queue.changed.wait(lock, [&] { return !queue.pending.empty() || queue.dropped != 0 || queue.stopping; });
    if (queue.pending.empty() && queue.dropped == 0) break;  // stopping, and all written
    std::string batch = std::exchange(queue.pending, {});
    // The lines dropped came after the ones taken here and before any queued
    // from now on: the count goes between them.
    if (const std::size_t dropped = std::exchange(queue.dropped, 0)) {
      batch += LogTime() + " - " + std::to_string(dropped) +
               " linha(s) do registro descartada(s): a saída não as aceitava a tempo\n";
    }
    lock.unlock();
    const bool written = WriteAll(queue.fd, batch);
    const int error = errno;
    lock.lock();
    if (!written) {
      queue.failed = true;
      queue.pending = {};
      queue.dropped = 0;
      lock.unlock();
      WriteAll(queue.errors_fd, "orlavent-sandbox: não foi possível escrever o registro (" +
                                    std::system_category().message(error) +
                                    "); o registro para aqui e o sandbox continua servindo\n");
      lock.lock();
      break;
    }
  }
  queue.finished = true;
  queue.changed.notify_all();
}

LogOutput::LogOutput(int fd, int errors_fd, std::size_t queue_bytes)
    : queue_(std::make_shared<Queue>(fd, errors_fd, queue_bytes)) {
  writer_ = std::thread([queue = queue_] { WriteLines(*queue); });
}

LogOutput::~LogOutput() {
  sync();
  std::unique_lock lock(queue_->mutex);
  queue_->stopping = true;
  queue_->changed.notify_all();
  const bool finished = queue_->changed.wait_for(lock, 1s, [this] { return queue_->finished; });
  lock.unlock();
  // A writer still stuck in write() holds the queue itself and ends with the process.
  if (finished) {
    writer_.join();
  } else {
    writer_.detach();
  }
}

LogOutput::int_type LogOutput::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) line_ += traits_type::to_char_type(c);
  return traits_type::not_eof(c);
}

std::streamsize LogOutput::xsputn(const char* text, std::streamsize size) {
  line_.append(text, static_cast<std::size_t>(size));
  return size;
}

// What was written since the last flush goes to the writer, or is dropped
// and counted when too much already waits: never a wait here.
int LogOutput::sync() {
  if (line_.empty()) return 0;
  {
    const std::lock_guard lock(queue_->mutex);
    if (!queue_->failed) {
      if (queue_->pending.size() + line_.size() > queue_->limit) {
        queue_->dropped += std::max<std::size_t>(1, static_cast<std::size_t>(std::ranges::count(line_, '\n')));
      } else {
        queue_->pending += line_;
      }
    }
  }
  queue_->changed.notify_all();
  line_.clear();
  return 0;
}

}  // namespace orlavent::sandbox
