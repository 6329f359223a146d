// api-orlavent: the window's four actions from a shell.
#include <new>
#include <string>
#include <string_view>

#include "cli/console.hpp"
#include "cli/run.hpp"

int main(int argc, char** argv) {
  using namespace orlavent::cli;
  PrepareProcess();
  try {
    return Run(Arguments(argc, argv), ORLAVENT_BASE_URL, ORLAVENT_VERSION);
  } catch (const std::bad_alloc&) {
    // Little memory left to build a message with: a fixed one, converted if
    // that still can be done, else written as it is.
    constexpr std::string_view message = "api-orlavent: memória insuficiente\n";
    try {
      WriteAll(Stream::kError, TextOf(Stream::kError).FromUtf8(message));
    } catch (const std::bad_alloc&) {
      WriteAll(Stream::kError, message);
    }
    return kOutOfMemory;
  }
}
