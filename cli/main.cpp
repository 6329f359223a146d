// api-orlavent: the window's four actions from a shell.
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <new>
#include <string_view>

#include "cli/run.hpp"

int main(int argc, char** argv) {
  // The program holds the client secret or the token: a core dump would
  // write it to a file. Soft and hard limit both, as the window does.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) std::perror("api-orlavent: setrlimit(RLIMIT_CORE)");
  // A reader that goes away (`| head -n1`) makes the write fail with EPIPE,
  // which the program turns into its exit status, instead of killing it.
  std::signal(SIGPIPE, SIG_IGN);
  // The arguments, standard input and the terminal speak the locale's encoding.
  std::setlocale(LC_ALL, "");
  try {
    return orlavent::cli::Run(argc, argv, ORLAVENT_BASE_URL, ORLAVENT_VERSION);
  } catch (const std::bad_alloc&) {
    // Nothing left to build a message with: a fixed one, written as it is.
    constexpr std::string_view message = "api-orlavent: memória insuficiente\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
    return orlavent::cli::kOutOfMemory;
  }
}
