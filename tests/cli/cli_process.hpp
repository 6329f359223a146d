#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orlavent::testing {

#ifdef _WIN32
using ProcessId = unsigned long;  // a DWORD, without <windows.h> in every test
#else
using ProcessId = pid_t;
#endif

// One run of the api-orlavent program.
struct CliRun {
  std::vector<std::string> arguments = {};  // after the program's name
  std::string input = {};  // its standard input, then closed
  // "NAME=value" entries on top of a clean environment: the UTF-8 locale, a
  // PATH and the sanitizers' options, and none of the program's variables
  // (on Windows: what the system needs to start a program, from this one).
  std::vector<std::string> environment = {};
  // Runs once the program has started and before its input is written, with
  // its process id: the program is then still waiting for that input.
  std::function<void(ProcessId)> before_input = {};
  // A file for its standard input instead of `input` ("/dev/zero", "NUL").
  std::string input_file = {};
  // A file for its standard output instead of a pipe ("/dev/full"),
  // "closed": no standard output at all, or "unread": a pipe whose reader
  // has gone, as after `| head -n1`.
  std::string output_file = {};
  std::string program = API_ORLAVENT_PATH;  // or another of the project's programs, run the same way
  // On Windows a pipe carries text in the ANSI code page: `input` is given
  // in UTF-8 and converted to it, and the outputs back to UTF-8, so that one
  // expectation holds on every system. True passes the bytes as they are,
  // for a test of the bytes themselves. No effect elsewhere.
  bool bytes_as_they_are = false;
};

struct CliOutcome {
  int status = -1;  // the exit status; 128 + the signal when a signal ended it
  std::string out;
  std::string err;
  double seconds = 0;   // from its start to its end
  // Its peak resident memory (on Windows its peak working set), as the
  // system counted it for the child; 0 where the system does not say.
  long peak_kib = 0;
};

CliOutcome RunCli(const CliRun& run);

// A UTF-8 text as it comes back through a pipe from the program: on Windows
// a character the ANSI code page cannot hold is "?"; elsewhere the same.
std::string AsAPipeCarriesIt(const std::string& utf8);
// A UTF-8 text as a file that the program reads (a token file) holds it: on
// Windows in the ANSI code page, elsewhere in the tests' locale's UTF-8.
std::string AsAFileHoldsIt(const std::string& utf8);

#ifdef _WIN32
// A program started as RunCli starts it and left running, its standard
// output and error read into one text as they come (the sandbox, which the
// POSIX fixture drives by signals); ended when this goes.
class RunningProgram {
 public:
  explicit RunningProgram(const CliRun& run);  // its program, arguments, environment and bytes_as_they_are
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  std::string output() const;  // so far
  // Waits until the output holds `text` (true) or `limit` passes (false).
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const;
  // Ends it, as Windows can from outside (TerminateProcess, with exit code
  // 1), unless it has ended already, and waits: its exit code.
  int End();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
#else
// The program's command line as every user of the machine can read it, the
// arguments joined by spaces.
std::string CommandLineOf(ProcessId pid);
#endif

}  // namespace orlavent::testing
