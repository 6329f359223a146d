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

// A text encoding of the system's, by its name: the locale's codeset on
// POSIX ("UTF-8", "ISO-8859-1"), a code page on Windows ("CP1252", "CP850").
// UTF-8 needs no conversion; the POSIX locale's ASCII is read as UTF-8, its
// superset, as most tools now do; any other encoding goes through the
// system's converter (iconv, or Windows' code page functions) to UTF-8 and
// back. Which encoding each stream speaks is cli/console.hpp's to say.
class LocaleText {
 public:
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

// A codeset's name as names are compared: in capitals, without dashes and
// underscores ("utf-8" and "UTF8" are one).
std::string NormalizedCodeset(std::string_view codeset);

// The bytes of the UTF-8 character that begins `utf8`: its first byte and
// the continuation bytes after it.
std::size_t Utf8CharacterLength(std::string_view utf8);

// The system's converter between `codeset` and UTF-8, under LocaleText (in
// cli/console_posix.cpp: iconv; in cli/console_windows.cpp: code pages):
// appends to `out` as much of `in` as it can convert and returns the bytes
// of `in` taken. It stops at bytes `codeset` does not define, an incomplete
// sequence at the end, or a character `codeset` cannot hold. Nothing when
// the system knows no such encoding.
std::optional<std::size_t> ConvertToUtf8(const std::string& codeset, std::string_view in, std::string& out);
std::optional<std::size_t> ConvertFromUtf8(const std::string& codeset, std::string_view utf8, std::string& out);

}  // namespace orlavent::cli
