// api-orlavent: the window's four actions from a shell.
#include <sys/resource.h>

#include <clocale>
#include <cstdio>

#include "cli/run.hpp"

int main(int argc, char** argv) {
  // The program holds the client secret or the token: a core dump would
  // write it to a file. Soft and hard limit both, as the window does.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) std::perror("api-orlavent: setrlimit(RLIMIT_CORE)");
  // The arguments, standard input and the terminal speak the locale's encoding.
  std::setlocale(LC_ALL, "");
  return orlavent::cli::Run(argc, argv, ORLAVENT_BASE_URL, ORLAVENT_VERSION);
}
