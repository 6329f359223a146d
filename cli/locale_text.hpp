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

}  // namespace orlavent::cli
