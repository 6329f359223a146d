// One token request as a whole process, as a script makes it: api-orlavent
// against curl (the command-line tool) sending the same POST to the same
// loopback server. Wall time from spawning the process to reaping it, and its
// peak resident memory; runs interleaved, each round starting with the other
// program, medians.
//   bench_cli [RUNS]   (default 100)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/child_process.hpp"
#include "bench/loopback_server.hpp"

extern char** environ;

namespace {

constexpr std::string_view kSecret = "demo";

struct Peer {
  const char* name;
  std::vector<std::string> argv;
  std::string input;  // its standard input
  std::vector<double> ms;
  std::vector<long> kib;
};

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void Die(const char* call) {
  std::fprintf(stderr, "bench_cli: %s: %s\n", call, std::strerror(errno));
  std::exit(1);
}

bool Succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The input through a pipe (a secret on standard input, as the script gives
// it); the output to /dev/null.
struct Stdio {
  int in_read, in_write, null;
};

Stdio OpenStdio() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) Die("pipe2");
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) Die("open /dev/null");
  return {fds[0], fds[1], null};
}

void Feed(Stdio& io, const std::string& input) {
  ::close(io.in_read);
  if (::write(io.in_write, input.data(), input.size()) != static_cast<ssize_t>(input.size())) Die("write");
  ::close(io.in_write);
  ::close(io.null);
}

// Time: spawned as a shell spawns it, nothing watching.
double TimedRun(Peer& peer) {
  Stdio io = OpenStdio();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, io.in_read, 0);
  posix_spawn_file_actions_adddup2(&actions, io.null, 1);
  posix_spawn_file_actions_adddup2(&actions, io.null, 2);
  std::vector<char*> argv = Pointers(peer.argv);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Die("posix_spawn");
  posix_spawn_file_actions_destroy(&actions);
  Feed(io, peer.input);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) Die("waitpid");
  const auto end = std::chrono::steady_clock::now();
  if (!Succeeded(status)) {
    std::fprintf(stderr, "bench_cli: %s failed (status %d): no figure\n", peer.name, status);
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Peak memory: the program is stopped as it exits, when its own high-water
// mark (VmHWM) is still there to read. getrusage would count the memory of
// the process it was spawned from.
long PeakRun(Peer& peer) {
  Stdio io = OpenStdio();
  std::vector<char*> argv = Pointers(peer.argv);
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    ::dup2(io.in_read, 0);
    ::dup2(io.null, 1);
    ::dup2(io.null, 2);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  Feed(io, peer.input);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) Die("waitpid (exec)");
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) != 0) Die("ptrace");
  long kib = -1;
  for (;;) {
    if (::ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0) Die("ptrace");
    if (::waitpid(pid, &status, 0) != pid) Die("waitpid");
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) kib = orlavent::bench::PeakResidentKiBOf(pid);
  }
  if (!Succeeded(status) || kib < 0) {
    std::fprintf(stderr, "bench_cli: %s failed under measurement (status %d): no figure\n", peer.name, status);
    std::exit(1);
  }
  return kib;
}

double Mib(long kib) { return static_cast<double>(kib) / 1024; }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
  // The sandbox's reply to a token request.
  const std::string body = "<oauth><access_token>0123456789abcdef0123456789abcdef0123456789abcdef</access_token></oauth>\n";
  const orlavent::bench::LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=windows-1252\r\n"
                                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string url = server.base_url();
  const std::string form = "client_id=demo&client_secret=" + std::string(kSecret) + "&format=xml&\r\n";

  std::array<Peer, 2> peers{{
      {"api-orlavent", {API_ORLAVENT_PATH, "--base-url", url, "token", "--client-id", "demo"}, std::string(kSecret) + "\n", {}, {}},
      // The same request: the window's headers, HTTP/1.0, the form (its
      // secret included) on standard input.
      {"curl",
       {CURL_PROGRAM, "-s", "--fail", "--http1.0", "-H", "Host: 127.0.0.1", "-H", "Accept: text/html, */*", "-A",
        "Mozilla/3.0 (compatible; Indy Library)", "-H", "Content-Type: application/x-www-form-urlencoded",
        "--data-binary", "@-", url + "request_token"},
       form, {}, {}},
  }};
  for (Peer& peer : peers) TimedRun(peer);  // warm the page cache
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < peers.size(); ++k) {
      Peer& peer = peers[(static_cast<std::size_t>(i) + k) % peers.size()];
      peer.ms.push_back(TimedRun(peer));
      peer.kib.push_back(PeakRun(peer));
    }
  }

  const Peer &cli = peers[0], &curl = peers[1];
  const double cli_ms = orlavent::bench::Median(cli.ms), curl_ms = orlavent::bench::Median(curl.ms);
  const long cli_kib = orlavent::bench::Median(cli.kib), curl_kib = orlavent::bench::Median(curl.kib);
  std::printf("one token request as a whole process, %d interleaved runs each, medians\n", runs);
  std::printf("%-14s %10s %14s\n", "", "time (ms)", "peak (MiB)");
  std::printf("%-14s %10.2f %14.2f\n", cli.name, cli_ms, Mib(cli_kib));
  std::printf("%-14s %10.2f %14.2f\n", curl.name, curl_ms, Mib(curl_kib));
  std::printf("%-14s %9.2fx %13.2fx   (goal: at most 1.0x in both)\n", "ratio", cli_ms / curl_ms,
              static_cast<double>(cli_kib) / static_cast<double>(curl_kib));
  return 0;
}
