#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orlavent::cli {

// The exit statuses a script can act on.
inline constexpr int kSuccess = 0;
inline constexpr int kRefused = 1;    // the service answered with a refusal
inline constexpr int kBadReply = 2;   // the reply lacks the element or is not well-formed
inline constexpr int kExchange = 3;   // the network, a time-out, a reply that is not HTTP
inline constexpr int kUsage = 64;     // EX_USAGE: the command line or its input, nothing sent
inline constexpr int kOutputFailed = 74;  // EX_IOERR: standard output could not be written, the result is lost
inline constexpr int kOutOfMemory = 71;   // EX_OSERR: the system could not give the memory asked for

// The whole program: reads the command line (`arguments`, after the
// program's name), the environment and standard input, runs one action and
// writes its result; returns the exit status. `built_base_url` is the
// build's constant, used unless --base-url is given.
int Run(std::span<const std::string> arguments, std::string_view built_base_url, std::string_view version);

}  // namespace orlavent::cli
