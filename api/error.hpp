#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace orlavent {

// The one failure type of the client. Its message is Windows-1252 text, ready
// for the error box; it ends the current action and nothing else.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& cp1252_message) : std::runtime_error(cp1252_message) {}
};

// Raises an Error whose message is written in UTF-8 (a source literal, a
// system message), converting it once, here.
[[noreturn]] void Fail(std::string_view utf8_message);

}  // namespace orlavent
