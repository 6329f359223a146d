// api-orlavent: the window's four actions from a shell.
#include <clocale>

#include "cli/run.hpp"

int main(int argc, char** argv) {
  // The arguments, standard input and the terminal speak the locale's encoding.
  std::setlocale(LC_ALL, "");
  return orlavent::cli::Run(argc, argv, ORLAVENT_BASE_URL, ORLAVENT_VERSION);
}
