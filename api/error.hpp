#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace orlavent {

// The one failure type of the client. Its message is Windows-1252 text, ready
// for the error box; it ends the current action and nothing else.
//
// It may also carry details: the record of the exchange that failed, already
// rendered and with its secrets masked, for the operator who wants to see what
// was sent and what came back. The details never change the message.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& cp1252_message) : std::runtime_error(cp1252_message) {}
  Error(const std::string& cp1252_message, std::string cp1252_details) : Error(cp1252_message) {
    SetDetails(std::move(cp1252_details));
  }

  bool HasDetails() const noexcept { return details_ != nullptr; }
  // Empty when there are none.
  const std::string& Details() const noexcept;

  // For an Error on its way up, by whoever knows the exchange it ended:
  // `catch (Error& e) { e.SetDetails(...); throw; }`. Replaces earlier details;
  // empty details mean none.
  void SetDetails(std::string cp1252_details);

 private:
  // Shared, so that copying the exception (as throwing does) copies no text
  // and cannot throw.
  std::shared_ptr<const std::string> details_;
};

// Raises an Error whose message is written in UTF-8 (a source literal, a
// system message), converting it once, here.
[[noreturn]] void Fail(std::string_view utf8_message);
// The same, with details that are already Windows-1252 text.
[[noreturn]] void Fail(std::string_view utf8_message, std::string cp1252_details);

}  // namespace orlavent
