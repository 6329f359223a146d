// A random secret, and a text that echoes it in random forms among random
// bytes: the stretches masked are exactly the union of every occurrence that
// a plain reference finds by trying each start and end (a recursive spelling
// check, the word rule read off the bytes around), and each planted echo
// that stands outside a word lies inside one of them.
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

// Whether t[i, j) spells s[k...] exactly, each byte raw, as %XY, a space also as "+".
struct Reference {
  std::string_view t, s;
  bool Whole(std::size_t i, std::size_t j, std::size_t k) const {
    if (k == s.size()) return i == j;
    if (i >= j) return false;
    const auto b = static_cast<unsigned char>(s[k]);
    if ((t[i] == s[k] || (s[k] == ' ' && t[i] == '+')) && Whole(i + 1, j, k + 1)) return true;
    return i + 2 < j && t[i] == '%' && Hex(t[i + 1]) * 16 + Hex(t[i + 2]) == b && Hex(t[i + 1]) >= 0 &&
           Hex(t[i + 2]) >= 0 && Whole(i + 3, j, k + 1);
  }
  // Whether t[i...] to its end is the start of such a spelling, cut short.
  bool Cut(std::size_t i, std::size_t k) const {
    if (k == s.size()) return false;
    if (i == t.size()) return k > 0;
    const auto b = static_cast<unsigned char>(s[k]);
    if ((t[i] == s[k] || (s[k] == ' ' && t[i] == '+')) && Cut(i + 1, k + 1)) return true;
    if (t[i] != '%') return false;
    if (i + 1 == t.size()) return true;
    if (Hex(t[i + 1]) != (b >> 4)) return false;
    if (i + 2 == t.size()) return true;
    return Hex(t[i + 2]) == (b & 0x0F) && Cut(i + 3, k + 1);
  }
};

std::vector<Stretch> ReferenceStretches(std::string_view text, const std::vector<std::string>& spellings,
                                        bool word_start, bool word_end, bool ends_early) {
  std::vector<bool> masked(text.size(), false);
  for (const std::string& s : spellings) {
    const Reference ref{text, s};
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
    switch (op % 6) {
      case 0: case 1: text += static_cast<char>(arg); continue;
      case 2: text += secret; break;
      case 3: text += Escaped(secret, arg); break;
      case 4: text += utf8; break;
      case 5: text += Escaped(utf8, arg); break;
    }
    planted.push_back({begin, text.size()});
  }

  orlavent::Secrets secrets;
  secrets.Add(secret);
  const std::vector<Stretch> got = orlavent::SecretStretches(text, secrets, ends_early);

  std::vector<std::string> spellings{secret};
  if (utf8 != secret) spellings.push_back(utf8);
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
