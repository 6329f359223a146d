/*
 * Runs a program as a child process on POSIX and gathers what it wrote, how it ended, how long it
 * took and its peak memory. RunCli builds the argument and environment arrays, wires pipes or
 * files to descriptors 0, 1 and 2, and spawns. One poll loop then feeds the input and drains both
 * outputs until each has reached its end. Only then is the child reaped, and an exception before
 * that leaves the killing to Child's destructor.
 */
#include "tests/cli/cli_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/fixture/scripted_server.hpp"

extern char** environ;

namespace orlavent::testing {
namespace {

// Close-on-exec keeps these descriptors out of the program, save the copies dup2 makes at 0, 1 and
// 2. Otherwise it would inherit the write end of its own input and never see that input end.
void Pipe(OwnedFd& read_end, OwnedFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
}

// Killed and reaped if the run ends early.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Its exit status, and in `peak_kib` its peak resident memory.
  int Wait(long& peak_kib) {
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may be given to another process, so the destructor must no longer
    // signal it.
    pid_ = -1;
    peak_kib = usage.ru_maxrss;
    // A program ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_;
};

}  // namespace

CliOutcome RunCli(const CliRun& run) {
  std::vector<std::string> arguments{run.program};
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings, so `arguments` must be complete by now and must not
  // change before the spawn.
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment{"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "TZ=UTC"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("ASAN_OPTIONS=") || entry.starts_with("UBSAN_OPTIONS=") || entry.starts_with("LSAN_OPTIONS=")) {
      environment.emplace_back(entry);
    }
  }
  environment.insert(environment.end(), run.environment.begin(), run.environment.end());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  OwnedFd in_read, in_write, out_read, out_write, err_read, err_write;
  Pipe(in_read, in_write);
  Pipe(out_read, out_write);
  Pipe(err_read, err_write);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (run.input_file.empty()) {
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, run.input_file.c_str(), O_RDONLY, 0);
  }
  // "closed" and "unread" are taken as words, never as file names. Any other file must exist
  // already, since it is opened without O_CREAT.
  if (run.output_file == "closed") {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (!run.output_file.empty() && run.output_file != "unread") {
    posix_spawn_file_actions_addopen(&actions, 1, run.output_file.c_str(), O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so that is what is reported, not errno.
  if (spawned != 0) throw std::runtime_error("posix_spawn " + arguments[0] + ": " + std::strerror(spawned));
  Child child(pid);
  // The parent gives up its copies of the child's ends. While it held a write end itself, reading
  // that pipe would never reach the end.
  in_read.Reset();
  out_write.Reset();
  if (run.output_file == "unread") out_read.Reset();
  err_write.Reset();

  if (run.before_input) run.before_input(pid);

  // Its input may be larger than a pipe holds while it writes output: all
  // three at once.
  ::signal(SIGPIPE, SIG_IGN);
  CliOutcome outcome;
  std::string_view input = run.input;
  if (input.empty()) in_write.Reset();
  // These 60 s begin after before_input has returned, whereas `seconds` counts from before the
  // spawn.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out_read.get() >= 0 || err_read.get() >= 0) {
    pollfd fds[3] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}, {in_write.get(), POLLOUT, 0}};
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error(run.program + " did not end within 60 s");
    // The 100 ms timeout brings a silent program back to the time check. After EINTR the zeroed
    // revents make the rest of the pass do nothing.
    if (::poll(fds, 3, 100) < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
      const ssize_t n = ::write(in_write.get(), input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      // A program may end without reading all its input: with SIGPIPE ignored the write just
      // fails, and what is left is dropped.
      if (n < 0 || input.empty()) in_write.Reset();
    }
    for (auto [index, fd, text] : {std::tuple{0, &out_read, &outcome.out}, std::tuple{1, &err_read, &outcome.err}}) {
      // A pipe whose writer has gone and which is empty may report POLLHUP without POLLIN. The
      // read then returns 0 and closes this side. poll skips a negative descriptor, so a closed
      // side stays quiet.
      if (!(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[4096];
      const ssize_t n = ::read(fd->get(), chunk, sizeof chunk);
      if (n > 0) {
        text->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd->Reset();
      }
    }
  }
  outcome.status = child.Wait(outcome.peak_kib);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return outcome;
}

std::string AsAPipeCarriesIt(const std::string& utf8) { return utf8; }
std::string AsAFileHoldsIt(const std::string& utf8) { return utf8; }

std::string CommandLineOf(pid_t pid) {
  // Right after posix_spawn the new program may not have its arguments in
  // place yet: the parent resumes as soon as the exec has begun.
  std::string text;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A process that cannot be read gives an empty text too, so after 5 s the result may be empty.
  while (text.empty() && std::chrono::steady_clock::now() < give_up) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The kernel ends each argument with a NUL, the last one included: "a", "b" becomes "a b " with
  // a trailing space.
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

}  // namespace orlavent::testing
