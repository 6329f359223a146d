#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace orlavent {

// What kind of failure an Error is, for a caller that acts on it (the
// command line's exit status, the window's hint after a request that may
// have gone out). The message says the rest.
enum class FailureKind {
  kExchange,  // resolving, connecting, TLS, sending, receiving, time-outs, a reply that is not HTTP
  kRefused,   // the service answered with a status outside 2xx, or with a Location
  kReply,     // the reply lacks the element, is not well-formed XML, or its head is past its bound
  kInput,     // something given to the client, before anything was sent
};

// The one failure type of the client. Its message is Windows-1252 text, ready
// for the error box; it ends the current action and nothing else.
//
// It may also carry details: the record of the exchange that failed, already
// rendered and with its secrets masked, for the operator who wants to see what
// was sent and what came back. The details never change the message.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& cp1252_message, FailureKind kind = FailureKind::kExchange)
      : std::runtime_error(cp1252_message), kind_(kind) {}
  Error(const std::string& cp1252_message, std::string cp1252_details, FailureKind kind = FailureKind::kExchange)
      : Error(cp1252_message, kind) {
    SetDetails(std::move(cp1252_details));
  }

  FailureKind Kind() const noexcept { return kind_; }

  // The same failure saying something else (the message masked, or with a
  // line added): the same details and kind.
  Error WithMessage(const std::string& cp1252_message) const {
    Error changed(cp1252_message, kind_);
    changed.details_ = details_;
    return changed;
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
  FailureKind kind_;
};

// What the error box says of a message: the message, with a "." added when
// it is not empty and its last character's code is above that of "." (a
// letter or a digit, not "!", ")", "," or a space). Byte by byte, so it reads
// Windows-1252 and UTF-8 alike: every byte of a character outside ASCII is
// above ".".
std::string ErrorBoxText(std::string_view message);

// Raises an Error whose message is written in UTF-8 (a source literal, a
// system message), converting it once, here.
[[noreturn]] void Fail(std::string_view utf8_message, FailureKind kind = FailureKind::kExchange);
// The same, with details that are already Windows-1252 text.
[[noreturn]] void Fail(std::string_view utf8_message, std::string cp1252_details);

}  // namespace orlavent
