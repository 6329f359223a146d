#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orlavent::cli {

// Bytes that are not text in the locale's encoding, and where they begin.
struct NotText {
  std::size_t line;      // from 1
  std::size_t position;  // from 1, in characters within the line
};

// The text encoding of the terminal and of the arguments, as the locale
// names it. UTF-8 needs no conversion; the POSIX locale's ASCII is read as
// UTF-8, its superset, as most tools now do; any other encoding goes through
// iconv to UTF-8 and back.
class LocaleText {
 public:
  // The encoding of the locale set by setlocale(LC_ALL, "").
  static LocaleText FromLocale();
  explicit LocaleText(std::string codeset);

  const std::string& codeset() const { return codeset_; }
  bool utf8() const { return utf8_; }

  // Text in the locale's encoding as UTF-8. Malformed UTF-8 passes through
  // unchanged (the check for what Windows-1252 can hold names it); in another
  // encoding, bytes it does not define give their place.
  std::string ToUtf8(std::string_view text, std::optional<NotText>& not_text) const;
  // UTF-8 in the locale's encoding; a character it cannot hold becomes "?".
  std::string FromUtf8(std::string_view utf8) const;

 private:
  std::string codeset_;
  bool utf8_;
};

}  // namespace orlavent::cli
