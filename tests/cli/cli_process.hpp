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
  // A file for its standard input instead of `input` ("/dev/zero").
  std::string input_file = {};
  // A file for its standard output instead of a pipe ("/dev/full"),
  // "closed": no standard output at all, or "unread": a pipe whose reader
  // has gone, as after `| head -n1`.
  std::string output_file = {};
  std::string program = API_ORLAVENT_PATH;  // or another of the project's programs, run the same way
};

struct CliOutcome {
  int status = -1;  // the exit status; 128 + the signal when a signal ended it
  std::string out;
  std::string err;
  double seconds = 0;   // from its start to its end
  long peak_kib = 0;    // its peak resident memory, as the system counted it for the child
};

CliOutcome RunCli(const CliRun& run);

// The program's command line as every user of the machine can read it, the
// arguments joined by spaces.
std::string CommandLineOf(pid_t pid);

}  // namespace orlavent::testing
