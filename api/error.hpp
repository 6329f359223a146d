#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api/charset.hpp"
#include "api/exchange_record.hpp"

namespace orlavent {

// What kind of failure an Error is, for a caller that acts on it (the
// command line's exit status, the consequence line after a request that may
// have gone out).
enum class FailureKind {
  kExchange,  // resolving, connecting, TLS, sending, receiving, time-outs, a reply that is not HTTP
  kRefused,   // the service answered with a status outside 2xx, or with a Location
  kReply,     // the reply lacks the element, is not well-formed XML, or its head is past its bound
  kInput,     // something given to the client, refused before anything was sent
};

// A status line as the server sent it, without its line end, and where its
// second token (the code) lies in it.
struct StatusLine {
  std::string line{};
  std::size_t code_begin = 0;  // just after the first space; the line's size when it has none
  std::size_t code_end = 0;    // the next space, or the line's end
  std::optional<long> code{};  // read as a decimal number with an optional sign; none when it is not one

  // Splits `line` as the reply is judged: the code is the second
  // space-separated token.
  static StatusLine Of(std::string_view line);
};

// A character of a text given to the client that Windows-1252 cannot hold.
struct RefusedCharacter {
  std::string utf8_label;  // the field's label, or the command line's name for the text
  Unrepresentable found;
  bool show_character;     // false for a secret: only its place is told
};

// A failure as it happened, built once where it happens and never rewritten:
// the presenter (api/presenter.hpp) turns it into what the operator reads.
// Texts are Windows-1252 unless their name says otherwise.
struct Report {
  FailureKind kind = FailureKind::kExchange;
  // The client's own sentence (a second line may give the system's reason);
  // empty where the message is what the server said.
  std::string sentence{};
  // What the server said, where its status line is the failure.
  std::optional<StatusLine> status{};
  // Why a reply could not be read as XML, and where, when the reader says.
  std::string reading_failure{};
  // Where a text given to the client was refused for a character.
  std::optional<RefusedCharacter> refused{};
  // The exchange the failure ended, as far as it went; its secrets with it.
  std::optional<ExchangeRecord> record{};

  // Added by the action, which alone knows them.
  std::string found_token{};  // a token issued in a token reply that failed anyway
  std::string consequence{};  // what a request that went out may have done all the same

  // The message as the server or the client wrote it, before the presenter
  // masks or escapes anything: a refusal's code and reason phrase, "'...' is
  // not a valid integer value", or the sentence.
  std::string Message() const;
  // The whole request went out: the service may have acted on it.
  bool RequestSent() const { return record && record->WasSent(); }
};

// The one failure type of the client: it ends the current action and
// nothing else. It carries its Report; what() is the raw message, for the
// program's own use: the operator reads the presenter's text instead.
class Error : public std::runtime_error {
 public:
  explicit Error(Report report);
  // A failure that is the client's sentence alone.
  explicit Error(const std::string& cp1252_sentence, FailureKind kind = FailureKind::kExchange);

  FailureKind Kind() const noexcept { return report_->kind; }
  const Report& report() const noexcept { return *report_; }

  // For the action the failure ends, on its way up: `catch (Error& e) {
  // e.SetConsequence(...); throw; }`. Adds to the report, changes nothing in it.
  void SetFoundToken(std::string cp1252_token) { report_->found_token = std::move(cp1252_token); }
  void SetConsequence(std::string cp1252_line) { report_->consequence = std::move(cp1252_line); }

 private:
  // Shared, so that copying the exception (as throwing does) copies no text
  // and cannot throw.
  std::shared_ptr<Report> report_;
};

// Raises an Error whose sentence is written in UTF-8 (a source literal, a
// system message), converting it once, here.
[[noreturn]] void Fail(std::string_view utf8_sentence, FailureKind kind = FailureKind::kExchange);

// Raises the refusal of a text that holds a character Windows-1252 cannot
// hold, before anything is sent: "O campo LABEL contém um caractere que não
// pode ser enviado: 😀 (U+1F600), linha 1, posição 12".
[[noreturn]] void RefuseUnsendable(std::string_view utf8_label, const Unrepresentable& found, bool show_character);

// The text that a Windows-1252 text is sent as; a character it cannot hold
// is refused by RefuseUnsendable, naming `utf8_label`.
std::string SendableText(std::string_view utf8_label, std::string_view utf8, bool secret);

}  // namespace orlavent
