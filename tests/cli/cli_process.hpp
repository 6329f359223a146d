#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace orlavent::testing {

// One run of the api-orlavent program.
struct CliRun {
  std::vector<std::string> arguments = {};  // after the program's name
  std::string input = {};  // its standard input, then closed
  // "NAME=value" entries on top of a clean environment: the UTF-8 locale, a
  // PATH and the sanitizers' options, and none of the program's variables.
  std::vector<std::string> environment = {};
  // Runs once the program has started and before its input is written, with
  // its process id: the program is then still waiting for that input.
  std::function<void(pid_t)> before_input = {};
};

struct CliOutcome {
  int status = -1;  // the exit status; 128 + the signal when a signal ended it
  std::string out;
  std::string err;
};

CliOutcome RunCli(const CliRun& run);

// The program's command line as every user of the machine can read it, the
// arguments joined by spaces.
std::string CommandLineOf(pid_t pid);

}  // namespace orlavent::testing
