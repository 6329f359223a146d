#include "api/charset.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

}  // namespace

char32_t Cp1252CodePoint(unsigned char byte) { return CodePointOf(byte); }

char* Cp1252ToUtf8(std::string_view text, char* out) {
  // Each byte's UTF-8 form, padded to 3 bytes, and its length: one look-up
  // and one store a byte instead of a branch on its code point (widening is
  // most of what reply reading adds to Expat's own parse: docs/PERFORMANCE.md).
  struct Utf8 {
    char bytes[3];
    unsigned char length;
  };
  static constexpr auto kUtf8 = [] {
    std::array<Utf8, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
      const char32_t cp = CodePointOf(static_cast<unsigned char>(byte));
      Utf8& u = table[static_cast<std::size_t>(byte)];
      if (cp < 0x80) {
        u = {{static_cast<char>(cp), 0, 0}, 1};
      } else if (cp < 0x800) {
        u = {{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}, 2};
      } else {
        u = {{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))},
             3};
      }
    }
    return table;
  }();
  for (const char byte : text) {
    const Utf8& u = kUtf8[static_cast<unsigned char>(byte)];
    std::memcpy(out, u.bytes, 3);
    out += u.length;
  }
  return out;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out(3 * text.size(), '\0');
  out.resize(static_cast<std::size_t>(Cp1252ToUtf8(text, out.data()) - out.data()));
  return out;
}

void AppendUtf8AsCp1252(std::string& out, std::string_view utf8) {
  // Runs of ASCII are found in one scan and copied in one step; the text is
  // gathered in a block and appended a block at a time, since appending each
  // run and each narrowed byte on its own cost a fifth more than Expat's
  // whole parse of accented text (docs/PERFORMANCE.md). A sequence never
  // narrows to more than one byte.
  char block[4096];
  std::size_t used = 0;
  while (!utf8.empty()) {
    const std::size_t room = sizeof block - used;
    const std::string_view part = utf8.substr(0, room);
    const auto run = static_cast<std::size_t>(
        std::find_if(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
        part.begin());
    std::memcpy(block + used, part.data(), run);
    used += run;
    utf8.remove_prefix(run);
    if (used == sizeof block || utf8.empty()) {
      out.append(block, used);
      used = 0;
      continue;
    }
    // Latin-1 letters (U+00A0 to U+00FF, all of Portuguese) are the same
    // byte in Windows-1252: the common case skips the general decoding.
    const auto lead = static_cast<unsigned char>(utf8[0]);
    if ((lead == 0xC2 || lead == 0xC3) && utf8.size() >= 2 && (static_cast<unsigned char>(utf8[1]) & 0xC0) == 0x80) {
      const unsigned code_point = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[1]) & 0x3Fu);
      if (code_point >= 0xA0) {
        block[used++] = static_cast<char>(code_point);
        utf8.remove_prefix(2);
        continue;
      }
    }
    const auto [code_point, taken] = DecodeUtf8(utf8);
    block[used++] = ByteOf(code_point);
    utf8.remove_prefix(taken);
  }
  out.append(block, used);
}

void NarrowUtf8ToCp1252InPlace(std::string& text) {
  const char* in = text.data();
  const char* const end = in + text.size();
  char* out = text.data();
  while (in != end) {
    // ASCII a block at a time: a block is loaded before it is stored, and
    // `out` never passes `in`.
#if defined(__SSE2__)
    constexpr std::ptrdiff_t kBlock = 16;
    while (end - in >= kBlock) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
      const auto run = high == 0 ? kBlock : static_cast<std::ptrdiff_t>(__builtin_ctz(high));
      // The whole block may go where it cannot reach a byte not yet read;
      // nearer, only its ASCII run, and at no distance nothing moves.
      if (in - out >= kBlock) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
      } else if (in != out) {
        std::memmove(out, in, static_cast<std::size_t>(run));
      }
      in += run, out += run;
      if (run != kBlock) break;
    }
#else
    constexpr std::ptrdiff_t kBlock = 8;
    while (end - in >= kBlock) {
      std::uint64_t block;
      std::memcpy(&block, in, sizeof block);
      if ((block & 0x8080808080808080u) != 0) break;
      std::memcpy(out, &block, sizeof block);
      in += kBlock, out += kBlock;
    }
#endif
    if (in == end) break;
    const auto lead = static_cast<unsigned char>(*in);
    if (lead < 0x80) {
      *out++ = *in++;
      continue;
    }
    // Latin-1 letters, all of Portuguese, are the same byte in Windows-1252.
    if ((lead == 0xC2 || lead == 0xC3) && end - in >= 2 && (static_cast<unsigned char>(in[1]) & 0xC0) == 0x80) {
      const unsigned code_point = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(in[1]) & 0x3Fu);
      if (code_point >= 0xA0) {
        *out++ = static_cast<char>(code_point);
        in += 2;
        continue;
      }
    }
    const auto [code_point, taken] = DecodeUtf8(std::string_view(in, static_cast<std::size_t>(end - in)));
    *out++ = ByteOf(code_point);
    in += taken;
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  AppendUtf8AsCp1252(out, utf8);
  return out;
}

std::optional<Unrepresentable> FirstUnrepresentable(std::string_view utf8) {
  std::size_t line = 1;
  std::size_t position = 1;
  for (std::size_t at = 0; at < utf8.size();) {
    const std::string_view rest = utf8.substr(at);
    const auto [code_point, taken] = DecodeUtf8(rest);
    // A decoded U+FFFD is malformed only where the bytes did not spell it.
    const bool malformed = code_point == 0xFFFD && rest.substr(0, taken) != "\xEF\xBF\xBD";
    if (malformed || (ByteOf(code_point) == kSubstitute && code_point != kSubstitute)) {
      return Unrepresentable{code_point, std::string(rest.substr(0, taken)), malformed, line, position};
    }
    at += taken;
    if (code_point == '\n') {
      ++line;
      position = 1;
    } else if (code_point != '\r' || utf8.substr(at, 1) != "\n") {
      ++position;  // the CR of a CR LF is part of the line break
    }
  }
  return std::nullopt;
}

std::string UnrepresentableRefusal(std::string_view utf8_field_label, const Unrepresentable& found,
                                   bool show_character) {
  std::string text = "O campo ";
  text += utf8_field_label;
  if (found.malformed) {
    text += " contém bytes que não formam texto UTF-8";
  } else if (!show_character) {
    text += " contém um caractere que não pode ser enviado";
  } else {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(found.code_point));
    text += " contém um caractere que não pode ser enviado: " + found.utf8 + " (" + code + ")";
  }
  return text + ", linha " + std::to_string(found.line) + ", posição " + std::to_string(found.position);
}

}  // namespace orlavent
