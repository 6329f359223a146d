#include "api/charset.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace orlavent {
namespace {

// Code points of the bytes 0x80-0x9F.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

constexpr char32_t CodePointOf(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : byte;
}

constexpr char kSubstitute = '?';

char ByteOf(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
    return static_cast<char>(code_point);
  }
  const auto* found = std::find(kHighControls.begin(), kHighControls.end(), code_point);
  return found == kHighControls.end() ? kSubstitute : static_cast<char>(0x80 + (found - kHighControls.begin()));
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at the front of `in`; returns the code point and
// how many bytes it took, or U+FFFD for a malformed sequence (taking its
// longest valid-looking prefix, at least one byte).
std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view in) {
  const auto lead = static_cast<unsigned char>(in[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  std::size_t taken = 1;
  for (; taken < length; ++taken) {
    if (taken >= in.size()) return {0xFFFD, taken};
    const auto next = static_cast<unsigned char>(in[taken]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, taken};
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, taken};
  return {cp, taken};
}

// The first byte at or after `from` that is not ASCII, 32 at a time: replies
// are long runs of ASCII, and this scan is most of what widening costs.
const char* FindNonAscii(const char* from, const char* end) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  const auto word_at = [](const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  };
  for (; end - from >= 32; from += 32) {
    if ((word_at(from) | word_at(from + 8) | word_at(from + 16) | word_at(from + 24)) & kHighBits) break;
  }
  for (; end - from >= 8; from += 8) {
    if (word_at(from) & kHighBits) break;
  }
  while (from != end && static_cast<unsigned char>(*from) < 0x80) ++from;
  return from;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* cursor = text.data();
  const char* const end = cursor + text.size();
  while (cursor != end) {
    // Replies are mostly ASCII: copy runs of it in one step.
    const char* run_end = FindNonAscii(cursor, end);
    out.append(cursor, run_end);
    if (run_end == end) break;
    AppendUtf8(out, CodePointOf(static_cast<unsigned char>(*run_end)));
    cursor = run_end + 1;
  }
  return out;
}

std::string Cp1252ToUtf8(std::string&& text) {
  const bool ascii = FindNonAscii(text.data(), text.data() + text.size()) == text.data() + text.size();
  return ascii ? std::move(text) : Cp1252ToUtf8(std::string_view(text));
}

std::string Utf8ToCp1252(std::string_view utf8) { return Utf8ToCp1252(std::string(utf8)); }

char* NarrowUtf8(std::string_view in, char* out) {
  // Every sequence becomes one byte, so the write position never passes the
  // read position.
  while (!in.empty()) {
    const auto run = static_cast<std::size_t>(FindNonAscii(in.data(), in.data() + in.size()) - in.data());
    if (out != in.data()) std::memmove(out, in.data(), run);
    out += run;
    in.remove_prefix(run);
    if (in.empty()) break;
    const auto [code_point, taken] = DecodeUtf8(in);
    *out++ = ByteOf(code_point);
    in.remove_prefix(taken);
  }
  return out;
}

std::string Utf8ToCp1252(std::string&& utf8) {
  utf8.resize(static_cast<std::size_t>(NarrowUtf8(utf8, utf8.data()) - utf8.data()));
  return std::move(utf8);
}

}  // namespace orlavent
