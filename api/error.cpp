#include "api/error.hpp"

#include <charconv>

namespace orlavent {

StatusLine StatusLine::Of(std::string_view line) {
  StatusLine status{.line = std::string(line)};
  const std::size_t space = line.find(' ');
  status.code_begin = space == std::string_view::npos ? line.size() : space + 1;
  const std::size_t next = line.find(' ', status.code_begin);
  status.code_end = next == std::string_view::npos ? line.size() : next;
  // A decimal number with an optional sign, as the code is read.
  std::string_view digits = line.substr(status.code_begin, status.code_end - status.code_begin);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  long code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size()) status.code = code;
  return status;
}

std::string Report::Message() const {
  if (!sentence.empty() || !status) return sentence;
  const std::string_view line = status->line;
  if (!status->code) {
    return "'" + std::string(line.substr(status->code_begin, status->code_end - status->code_begin)) +
           "' is not a valid integer value";
  }
  return std::string(line.substr(status->code_begin));
}

Error::Error(Report report)
    : std::runtime_error(report.Message()), report_(std::make_shared<Report>(std::move(report))) {}

Error::Error(const std::string& cp1252_sentence, FailureKind kind)
    : Error(Report{.kind = kind, .sentence = cp1252_sentence}) {}

void Fail(std::string_view utf8_sentence, FailureKind kind) { throw Error(Utf8ToCp1252(utf8_sentence), kind); }

void RefuseUnsendable(std::string_view utf8_label, const Unrepresentable& found, bool show_character) {
  Report report{.kind = FailureKind::kInput,
                .sentence = Utf8ToCp1252(UnrepresentableRefusal(utf8_label, found, false)),
                .refused = RefusedCharacter{std::string(utf8_label), found, show_character}};
  throw Error(std::move(report));
}

std::string SendableText(std::string_view utf8_label, std::string_view utf8, bool secret) {
  if (const auto found = FirstUnrepresentable(utf8)) RefuseUnsendable(utf8_label, *found, !secret);
  return Utf8ToCp1252(utf8);
}

}  // namespace orlavent
