/*
 * Moves text between one named encoding and UTF-8. The constructor decides once whether conversion
 * is needed; if not, both directions copy their input. Otherwise they call the system's converter,
 * which may stop early: ToUtf8 then reports the place, while FromUtf8 writes "?" and resumes.
 */
#include "cli/locale_text.hpp"

#include <cctype>

namespace orlavent::cli {
namespace {

// The place of the character after `utf8`, counted as FirstUnrepresentable
// counts: lines end at LF, positions are characters.
NotText PlaceAfter(std::string_view utf8) {
  NotText place{1, 1};
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte == '\n') {
      ++place.line;
      place.position = 1;
    } else if ((byte & 0xC0) != 0x80 && !(byte == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) {
      // Continuation bytes and the CR of a CR LF do not count: "aé" is three bytes but gives
      // position 3.
      ++place.position;
    }
  }
  return place;
}

}  // namespace

std::string NormalizedCodeset(std::string_view codeset) {
  std::string name;
  for (const char c : codeset) {
    if (c != '-' && c != '_') name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

std::size_t Utf8CharacterLength(std::string_view utf8) {
  // Starts at 1 whatever the first byte is, so FromUtf8's loop advances even on a stray
  // continuation byte; `utf8` must not be empty.
  std::size_t length = 1;
  while (length < utf8.size() && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) ++length;
  return length;
}

LocaleText::LocaleText(std::string codeset) : codeset_(std::move(codeset)) {
  const std::string name = NormalizedCodeset(codeset_);
  // Dots survive normalizing: "ANSI_X3.4-1968" arrives as "ANSIX3.41968".
  utf8_ = name == "UTF8" || name == "CP65001" || name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII" ||
          name.empty();
}

std::string LocaleText::ToUtf8(std::string_view text, std::optional<NotText>& not_text) const {
  not_text.reset();
  if (utf8_) return std::string(text);
  std::string utf8;
  const std::optional<std::size_t> taken = ConvertToUtf8(codeset_, text, utf8);
  // An unknown encoding gives nullopt, which also differs from the size, so it is reported too.
  if (taken != text.size()) not_text = PlaceAfter(utf8);
  return utf8;
}

std::string LocaleText::FromUtf8(std::string_view utf8) const {
  if (utf8_) return std::string(utf8);
  std::string out;
  while (!utf8.empty()) {
    const std::optional<std::size_t> taken = ConvertFromUtf8(codeset_, utf8, out);
    if (!taken) return out.append(utf8);  // no such encoding here: as it is
    utf8.remove_prefix(*taken);
    if (utf8.empty()) break;
    // A character the encoding cannot hold: "?" for it, then on.
    out += '?';
    utf8.remove_prefix(Utf8CharacterLength(utf8));
  }
  return out;
}

}  // namespace orlavent::cli
