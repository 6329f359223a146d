#include "api/masking.hpp"

#include <algorithm>
#include <optional>

#include "api/charset.hpp"
#include "api/form_line.hpp"

namespace orlavent {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A byte of a Windows-1252 text in lower case: the ASCII letters and the
// Latin-1 letters (0xC0-0xDE, less the multiplication sign).
unsigned char FoldedCp1252(unsigned char byte) {
  if (byte >= 'A' && byte <= 'Z') return static_cast<unsigned char>(byte + 0x20);
  if (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7) return static_cast<unsigned char>(byte + 0x20);
  return byte;
}

// The same for the byte of a UTF-8 text that follows `previous`: an ASCII
// letter, or the second byte of a Latin-1 letter (C3 80-9E, less C3 97).
unsigned char FoldedUtf8(unsigned char previous, unsigned char byte) {
  if (byte >= 'A' && byte <= 'Z') return static_cast<unsigned char>(byte + 0x20);
  if (previous == 0xC3 && byte >= 0x80 && byte <= 0x9E && byte != 0x97) return static_cast<unsigned char>(byte + 0x20);
  return byte;
}

// A letter or a digit, for the rule that a secret inside a word is no
// occurrence. Beyond Latin-1 every character counts as a letter except
// punctuation and symbols (U+2000 to U+2BFF: quotes, dashes, the euro sign).
bool IsWordCharacter(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (c < 0x100) return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
  return !(c >= 0x2000 && c <= 0x2BFF) && c != 0xFFFD;
}

// One byte of a text as the operator's side may have written it: as it is,
// or as %XY.
struct Unit {
  unsigned char byte;
  std::size_t size;
};

std::optional<Unit> UnitAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  if (text[at] == '%' && at + 2 < text.size() && HexDigit(text[at + 1]) >= 0 && HexDigit(text[at + 2]) >= 0) {
    return Unit{static_cast<unsigned char>(HexDigit(text[at + 1]) * 16 + HexDigit(text[at + 2])), 3};
  }
  return Unit{static_cast<unsigned char>(text[at]), 1};
}

std::optional<Unit> UnitBefore(std::string_view text, std::size_t end) {
  if (end == 0) return std::nullopt;
  if (end >= 3 && text[end - 3] == '%' && HexDigit(text[end - 2]) >= 0 && HexDigit(text[end - 1]) >= 0) {
    return Unit{static_cast<unsigned char>(HexDigit(text[end - 2]) * 16 + HexDigit(text[end - 1])), 3};
  }
  return Unit{static_cast<unsigned char>(text[end - 1]), 1};
}

// The length of the UTF-8 sequence a lead byte starts, 0 if it starts none.
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The code point of `size` bytes that make one UTF-8 sequence, or nothing.
std::optional<char32_t> Utf8CodePoint(const unsigned char* bytes, std::size_t size) {
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (size < 2 || size > 4 || Utf8Length(bytes[0]) != size) return std::nullopt;
  char32_t cp = bytes[0] & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (bytes[i] & 0x3F);
  }
  if (cp < kMin[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// The character that ends at `end`, or starts at `begin`: UTF-8 where the
// bytes make a sequence, Windows-1252 otherwise.
std::optional<char32_t> CharacterBefore(std::string_view text, std::size_t end) {
  unsigned char bytes[4];
  std::size_t count = 0;
  std::optional<char32_t> last;
  for (std::size_t at = end; count < 4;) {
    const auto unit = UnitBefore(text, at);
    if (!unit) break;
    at -= unit->size;
    bytes[3 - count++] = unit->byte;
    if (count == 1) last = Cp1252CodePoint(unit->byte);
    if ((unit->byte & 0xC0) != 0x80) {
      if (count > 1) {
        if (const auto cp = Utf8CodePoint(bytes + 4 - count, count)) return cp;
      }
      break;
    }
  }
  return last;
}

std::optional<char32_t> CharacterAfter(std::string_view text, std::size_t begin) {
  const auto first = UnitAt(text, begin);
  if (!first) return std::nullopt;
  const std::size_t length = Utf8Length(first->byte);
  if (length > 1) {
    unsigned char bytes[4] = {first->byte};
    std::size_t at = begin + first->size;
    std::size_t count = 1;
    for (; count < length; ++count) {
      const auto unit = UnitAt(text, at);
      if (!unit || (unit->byte & 0xC0) != 0x80) break;
      bytes[count] = unit->byte;
      at += unit->size;
    }
    if (count == length) {
      if (const auto cp = Utf8CodePoint(bytes, length)) return cp;
    }
  }
  return Cp1252CodePoint(first->byte);
}

bool WordBefore(std::string_view text, std::size_t at) {
  const auto c = CharacterBefore(text, at);
  return c && IsWordCharacter(*c);
}

bool WordAfter(std::string_view text, std::size_t at) {
  const auto c = CharacterAfter(text, at);
  return c && IsWordCharacter(*c);
}

// Where the ways of writing `secret` from `at` end: each byte as it is or as
// %XY, a letter in either case, a space also as "+". Several ends are
// possible ("%" itself may be "%25"); `partial` is set when the text ran out
// while one still matched. `ends` and `next` are the caller's, so that no
// position allocates.
void SpellingEnds(std::string_view text, std::size_t at, const Secrets::Spelling& secret,
                  std::vector<std::size_t>& ends, std::vector<std::size_t>& next, bool& partial) {
  ends.assign(1, at);
  partial = false;
  unsigned char previous = 0;  // of the secret, and so of every text that still matches it
  for (const char b : secret.bytes) {
    const auto byte = static_cast<unsigned char>(b);
    const auto folded = [&](unsigned char c) { return secret.utf8 ? FoldedUtf8(previous, c) : FoldedCp1252(c); };
    const unsigned char wanted = folded(byte);
    next.clear();
    for (const std::size_t i : ends) {
      if (i >= text.size()) {
        partial = true;
        continue;
      }
      const char c = text[i];
      if (folded(static_cast<unsigned char>(c)) == wanted || (b == ' ' && c == '+')) next.push_back(i + 1);
      if (c != '%') continue;
      const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
      if (i + 1 >= text.size()) {
        partial = true;
      } else if (high < 0) {
        continue;
      } else if (i + 2 >= text.size()) {
        // A cut "%X" at the very end may still be this byte, in either case.
        for (int low = 0; low < 16; ++low) {
          if (folded(static_cast<unsigned char>(high * 16 + low)) == wanted) partial = true;
        }
      } else if (HexDigit(text[i + 2]) >= 0 &&
                 folded(static_cast<unsigned char>(high * 16 + HexDigit(text[i + 2]))) == wanted) {
        next.push_back(i + 3);
      }
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    ends.swap(next);
    previous = byte;
    if (ends.empty()) break;
  }
}

void FindSpelling(std::string_view text, const Secrets::Spelling& secret, bool ends_early,
                  std::vector<Stretch>& found) {
  const auto first = static_cast<unsigned char>(secret.bytes.front());
  const unsigned char first_folded = secret.utf8 ? FoldedUtf8(0, first) : FoldedCp1252(first);
  std::vector<std::size_t> ends;
  std::vector<std::size_t> next;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    // No way of writing the secret starts here.
    if ((secret.utf8 ? FoldedUtf8(0, byte) : FoldedCp1252(byte)) != first_folded && c != '%' && c != '+') continue;
    // Each byte takes at least one: a whole one cannot start this late.
    if (!ends_early && text.size() - at < secret.bytes.size()) break;
    bool partial = false;
    SpellingEnds(text, at, secret, ends, next, partial);
    if (ends.empty() && !partial) continue;
    if (secret.word_start && WordBefore(text, at)) continue;
    // The longest whole one that does not run on into a word.
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
      if (secret.word_end && WordAfter(text, *end)) continue;
      found.push_back({at, *end});
      break;
    }
    if (ends_early && partial) found.push_back({at, text.size()});
  }
}

std::vector<Stretch> Joined(std::vector<Stretch> stretches) {
  std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
  std::vector<Stretch> joined;
  for (const Stretch& s : stretches) {
    if (!joined.empty() && s.begin <= joined.back().end) {
      joined.back().end = std::max(joined.back().end, s.end);
    } else {
      joined.push_back(s);
    }
  }
  return joined;
}

bool IsSecretPair(std::string_view name) { return name == "client_secret" || name == "access_token"; }

}  // namespace

Secrets Secrets::OfForm(std::string_view form_line) {
  Secrets secrets;
  for (const auto& [name, value] : FormPairs(form_line)) {
    if (IsSecretPair(name)) secrets.Add(FormDecoded(value));
  }
  return secrets;
}

void Secrets::Add(std::string_view value) {
  if (value.empty() || std::find(values_.begin(), values_.end(), value) != values_.end()) return;
  values_.emplace_back(value);
  const bool word_start = IsWordCharacter(Cp1252CodePoint(static_cast<unsigned char>(value.front())));
  const bool word_end = IsWordCharacter(Cp1252CodePoint(static_cast<unsigned char>(value.back())));
  spellings_.push_back({std::string(value), word_start, word_end, false});
  std::string utf8 = Cp1252ToUtf8(value);
  if (utf8 != value) spellings_.push_back({std::move(utf8), word_start, word_end, true});
}

std::vector<Stretch> SecretStretches(std::string_view text, const Secrets& secrets, bool ends_early) {
  std::vector<Stretch> found;
  for (const Secrets::Spelling& spelling : secrets.Spellings()) FindSpelling(text, spelling, ends_early, found);
  return Joined(std::move(found));
}

std::vector<Stretch> RequestSecretStretches(std::string_view request) {
  std::vector<Stretch> found;
  const std::size_t head_end = request.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return found;
  std::string_view body = request.substr(head_end + 4);
  if (body.ends_with("\r\n")) body.remove_suffix(2);
  for (const auto& [name, value] : FormPairs(body)) {
    if (!IsSecretPair(name) || value.empty()) continue;
    const auto begin = static_cast<std::size_t>(value.data() - request.data());
    found.push_back({begin, begin + value.size()});
  }
  return found;
}

std::string WithMasks(std::string_view text, const std::vector<Stretch>& stretches) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const Stretch& s : stretches) {
    out.append(text.substr(done, s.begin - done)).append("****");
    done = s.end;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace orlavent
