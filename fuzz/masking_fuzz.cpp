// A random secret, and a text that echoes it in random forms and letter
// cases among random bytes: the stretches masked are exactly the union of
// every occurrence that a plain reference finds by trying each start and end
// (a recursive spelling check on decoded characters, the word rule read off
// the bytes around), and each planted echo that stands outside a word lies
// inside one of them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/charset.hpp"
#include "api/masking.hpp"

namespace {

using orlavent::Stretch;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Word(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (c < 0x100) return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
  return !(c >= 0x2000 && c <= 0x2BFF) && c != 0xFFFD;
}

// The decoded bytes of a text, each with where it was written.
struct Unit {
  unsigned char byte;
  std::size_t begin, end;
};

bool EscapeAt(std::string_view t, std::size_t i) { return i + 2 < t.size() && t[i] == '%' && Hex(t[i + 1]) >= 0 && Hex(t[i + 2]) >= 0; }
bool EscapeEndsAt(std::string_view t, std::size_t end) { return end >= 3 && EscapeAt(t, end - 3); }

char32_t Decode(const std::vector<unsigned char>& b) {
  // Only called on a lead byte of the right length followed by continuations.
  const std::size_t n = b.size();
  char32_t cp = b[0] & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (b[i] & 0x3F);
  const char32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFFFFFF;
  return cp;
}

std::size_t LeadLength(unsigned char c) { return c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0; }

// The character just before `end`: up to four units read backwards, as
// UTF-8 when they make a sequence, else the last byte as Windows-1252.
bool WordBefore(std::string_view t, std::size_t end) {
  std::vector<unsigned char> back;  // nearest first
  std::size_t at = end;
  while (at > 0 && back.size() < 4) {
    const std::size_t size = EscapeEndsAt(t, at) ? 3 : 1;
    const auto byte = static_cast<unsigned char>(size == 3 ? Hex(t[at - 2]) * 16 + Hex(t[at - 1]) : t[at - 1]);
    back.push_back(byte);
    at -= size;
    if ((byte & 0xC0) != 0x80) break;
  }
  if (back.empty()) return false;
  if (back.size() > 1 && LeadLength(back.back()) == back.size()) {
    const std::vector<unsigned char> seq(back.rbegin(), back.rend());
    const char32_t cp = Decode(seq);
    if (cp != 0xFFFFFFFF) return Word(cp);
  }
  return Word(orlavent::Cp1252CodePoint(back.front()));
}

bool WordAfter(std::string_view t, std::size_t begin) {
  std::vector<unsigned char> ahead;
  std::size_t at = begin;
  while (at < t.size() && ahead.size() < 4) {
    const std::size_t size = EscapeAt(t, at) ? 3 : 1;
    const auto byte = static_cast<unsigned char>(size == 3 ? Hex(t[at + 1]) * 16 + Hex(t[at + 2]) : t[at]);
    if (!ahead.empty() && (byte & 0xC0) != 0x80) break;
    ahead.push_back(byte);
    at += size;
    if (ahead.size() == 1 && LeadLength(byte) == 0) break;
    if (ahead.size() == LeadLength(ahead[0])) break;
  }
  if (ahead.empty()) return false;
  if (ahead.size() > 1 && ahead.size() == LeadLength(ahead[0])) {
    const char32_t cp = Decode(ahead);
    if (cp != 0xFFFFFFFF) return Word(cp);
  }
  return Word(orlavent::Cp1252CodePoint(ahead[0]));
}

// A code point in lower case, for the letters whose case the masking
// ignores: ASCII's and Latin-1's (U+00C0 to U+00DE, less the
// multiplication sign).
char32_t Folded(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  return c;
}

// One byte of t as written at i: raw or %XY; `cut` when t ends inside an
// escape there ("%" or "%X" at its very end).
struct Written {
  unsigned char byte;
  std::size_t next;
};
std::vector<Written> WrittenAt(std::string_view t, std::size_t i, std::size_t j) {
  std::vector<Written> ways;
  if (i >= j) return ways;
  ways.push_back({static_cast<unsigned char>(t[i]), i + 1});
  if (i + 2 < j && t[i] == '%' && Hex(t[i + 1]) >= 0 && Hex(t[i + 2]) >= 0) {
    ways.push_back({static_cast<unsigned char>(Hex(t[i + 1]) * 16 + Hex(t[i + 2])), i + 3});
  }
  return ways;
}

// Whether t[i, j) spells s[k...], each byte raw or as %XY, a space also as
// "+", a letter in either case. In a UTF-8 spelling a two-byte character is
// read whole and compared as a code point; a Windows-1252 one byte by byte,
// decoded.
struct Reference {
  std::string_view t, s;
  bool utf8;

  // The secret's character at k: how many bytes, and its code point.
  std::pair<std::size_t, char32_t> CharacterAt(std::size_t k) const {
    const auto b = static_cast<unsigned char>(s[k]);
    if (utf8 && LeadLength(b) == 2 && k + 1 < s.size()) {
      return {2, static_cast<char32_t>(((b & 0x1F) << 6) | (static_cast<unsigned char>(s[k + 1]) & 0x3F))};
    }
    return {1, utf8 ? (b < 0x80 ? char32_t{b} : 0x110000 + b) : orlavent::Cp1252CodePoint(b)};
  }
  char32_t OneByte(unsigned char b) const {
    return utf8 ? (b < 0x80 ? char32_t{b} : 0x110000 + b) : orlavent::Cp1252CodePoint(b);
  }
  // Where the ways of writing the character at k from i end, within j.
  std::vector<std::size_t> CharacterEnds(std::size_t i, std::size_t j, std::size_t k) const {
    const auto [length, cp] = CharacterAt(k);
    std::vector<std::size_t> ends;
    for (const Written& first : WrittenAt(t, i, j)) {
      if (length == 1) {
        if (Folded(OneByte(first.byte)) == Folded(cp) || (s[k] == ' ' && first.byte == '+' && first.next == i + 1)) {
          ends.push_back(first.next);
        }
        continue;
      }
      if (first.byte != static_cast<unsigned char>(s[k])) continue;
      for (const Written& second : WrittenAt(t, first.next, j)) {
        if ((second.byte & 0xC0) != 0x80) continue;
        const char32_t got = ((first.byte & 0x1F) << 6) | (second.byte & 0x3F);
        if (Folded(got) == Folded(cp)) ends.push_back(second.next);
      }
    }
    return ends;
  }
  bool Whole(std::size_t i, std::size_t j, std::size_t k) const {
    if (k == s.size()) return i == j;
    for (const std::size_t end : CharacterEnds(i, j, k)) {
      if (Whole(end, j, k + CharacterAt(k).first)) return true;
    }
    return false;
  }
  // Whether a byte whose escape starts "%" + `high` (or just "%" when
  // `high` < 0) may be the secret's byte `k` + `offset` in its character.
  bool EscapeMayStart(int high, std::size_t k, std::size_t offset) const {
    for (int v = 0; v < 256; ++v) {
      if (high >= 0 && (v >> 4) != high) continue;
      const auto [length, cp] = CharacterAt(k);
      if (length == 1 && Folded(OneByte(static_cast<unsigned char>(v))) == Folded(cp)) return true;
      if (length == 2 && offset == 0 && v == static_cast<unsigned char>(s[k])) return true;
      if (length == 2 && offset == 1 && (v & 0xC0) == 0x80 &&
          Folded(((static_cast<unsigned char>(s[k]) & 0x1F) << 6) | (v & 0x3F)) == Folded(cp)) {
        return true;
      }
    }
    return false;
  }
  // Whether t[i...] to its end is the start of such a spelling, cut short:
  // the text ends before the secret does, in a character or in an escape.
  bool Cut(std::size_t i, std::size_t k) const {
    if (k == s.size()) return false;
    if (i == t.size()) return k > 0;
    if (CutEscape(i, k, 0)) return true;
    const auto [length, cp] = CharacterAt(k);
    if (length == 2) {
      for (const Written& first : WrittenAt(t, i, t.size())) {
        if (first.byte != static_cast<unsigned char>(s[k])) continue;
        if (first.next == t.size() || CutEscape(first.next, k, 1)) return true;
      }
    }
    for (const std::size_t end : CharacterEnds(i, t.size(), k)) {
      if (Cut(end, k + length)) return true;
    }
    return false;
  }
  bool CutEscape(std::size_t i, std::size_t k, std::size_t offset) const {
    if (t[i] != '%') return false;
    if (i + 1 == t.size()) return true;
    return i + 2 == t.size() && Hex(t[i + 1]) >= 0 && EscapeMayStart(Hex(t[i + 1]), k, offset);
  }
};

std::vector<Stretch> ReferenceStretches(std::string_view text, const std::vector<std::pair<std::string, bool>>& spellings,
                                        bool word_start, bool word_end, bool ends_early) {
  std::vector<bool> masked(text.size(), false);
  for (const auto& [s, utf8] : spellings) {
    const Reference ref{text, s, utf8};
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (word_start && WordBefore(text, i)) continue;
      for (std::size_t j = i + 1; j <= text.size() && j <= i + 3 * s.size(); ++j) {
        if (ref.Whole(i, j, 0) && !(word_end && WordAfter(text, j))) {
          for (std::size_t x = i; x < j; ++x) masked[x] = true;
        }
      }
      if (ends_early && ref.Cut(i, 0)) {
        for (std::size_t x = i; x < text.size(); ++x) masked[x] = true;
      }
    }
  }
  // Adjacent stretches are one, as the masking joins them.
  std::vector<Stretch> stretches;
  for (std::size_t x = 0; x < text.size(); ++x) {
    if (!masked[x]) continue;
    if (!stretches.empty() && stretches.back().end == x) {
      stretches.back().end = x + 1;
    } else {
      stretches.push_back({x, x + 1});
    }
  }
  return stretches;
}

std::string Escaped(std::string_view bytes, std::uint8_t choice) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    const bool raw = alnum || ((choice >> (i % 8)) & 1);
    if (b == ' ' && (choice & 2)) {
      out += '+';
    } else if (raw && b != '%') {
      out += static_cast<char>(b);
    } else {
      const char* hex = (choice & 1) ? kLower : kUpper;
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0x0F];
    }
  }
  return out;
}

// The secret with the case of some of its letters swapped, as `choice`'s
// bits say.
std::string Flipped(std::string_view bytes, std::uint8_t choice) {
  std::string out(bytes);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (!((choice >> (i % 8)) & 1)) continue;
    const char32_t cp = orlavent::Cp1252CodePoint(b);
    if (Folded(cp) != cp) {
      out[i] = static_cast<char>(b + 0x20);
    } else if (b >= 0x61 && b <= 0x7A) {
      out[i] = static_cast<char>(b - 0x20);
    } else if (b >= 0xE0 && b <= 0xFE && b != 0xF7) {
      out[i] = static_cast<char>(b - 0x20);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t secret_size = 1 + data[0] % 40;
  const bool ends_early = data[1] & 1;
  if (size < 2 + secret_size) return 0;
  const std::string secret(reinterpret_cast<const char*>(data + 2), secret_size);
  std::string_view script(reinterpret_cast<const char*>(data + 2 + secret_size), size - 2 - secret_size);

  const std::string utf8 = orlavent::Cp1252ToUtf8(secret);
  std::string text;
  struct Planted {
    std::size_t begin, end;
  };
  std::vector<Planted> planted;
  while (!script.empty() && text.size() < 400) {
    const auto op = static_cast<unsigned char>(script[0]);
    const std::uint8_t arg = script.size() > 1 ? static_cast<unsigned char>(script[1]) : 0;
    script.remove_prefix(std::min<std::size_t>(2, script.size()));
    const std::size_t begin = text.size();
    switch (op % 8) {
      case 0: case 1: text += static_cast<char>(arg); continue;
      case 2: text += secret; break;
      case 3: text += Escaped(secret, arg); break;
      case 4: text += utf8; break;
      case 5: text += Escaped(utf8, arg); break;
      case 6: text += Escaped(Flipped(secret, arg), static_cast<std::uint8_t>(arg >> 1)); break;
      case 7: text += Escaped(orlavent::Cp1252ToUtf8(Flipped(secret, arg)), static_cast<std::uint8_t>(arg >> 1)); break;
    }
    planted.push_back({begin, text.size()});
  }

  orlavent::Secrets secrets;
  secrets.Add(secret);
  const std::vector<Stretch> got = orlavent::SecretStretches(text, secrets, ends_early);

  std::vector<std::pair<std::string, bool>> spellings{{secret, false}};
  if (utf8 != secret) spellings.emplace_back(utf8, true);
  const auto first = orlavent::Cp1252CodePoint(static_cast<unsigned char>(secret.front()));
  const auto last = orlavent::Cp1252CodePoint(static_cast<unsigned char>(secret.back()));
  const std::vector<Stretch> want = ReferenceStretches(text, spellings, Word(first), Word(last), ends_early);

  if (got.size() != want.size()) __builtin_trap();
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].begin != want[i].begin || got[i].end != want[i].end) __builtin_trap();
  }
  // Each planted echo outside a word is masked whole.
  for (const Planted& p : planted) {
    if ((Word(first) && WordBefore(text, p.begin)) || (Word(last) && WordAfter(text, p.end))) continue;
    bool covered = false;
    for (const Stretch& s : got) covered = covered || (s.begin <= p.begin && p.end <= s.end);
    if (!covered) __builtin_trap();
  }
  return 0;
}
