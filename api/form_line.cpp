/*
 * Writes and reads the form line that makes up a request body. FormLine and FormValue share Encode
 * and its table, filling a buffer sized for the worst case and then trimming it. In the other
 * direction FormPairs splits a line without decoding it, leaving the values to FormDecoded.
 * FormDecoded and FormEscapesAreWhole both rely on EscapeAt, so they agree on what an escape is.
 */
#include "api/form_line.hpp"

#include <algorithm>
#include <array>

namespace orlavent {
namespace {

// The leading "&" joins it to the last pair; without pairs FormLine drops it and the line is
// "format=xml&".
constexpr std::string_view kClosing = "&format=xml&";

// application/x-www-form-urlencoded, byte by byte: the safe bytes as they are,
// a space as "+", every other byte (line breaks too) as %XX in upper case.
enum class Encoding : unsigned char { kAsIs, kPlus, kEscape };

constexpr std::array<Encoding, 256> kEncodingOf = [] {
  std::array<Encoding, 256> table{};
  // Must come first: a fresh table holds kAsIs, the zero value, and would let every byte through
  // unescaped.
  table.fill(Encoding::kEscape);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = Encoding::kAsIs;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = Encoding::kAsIs;
  for (int c = '0'; c <= '9'; ++c) table[c] = Encoding::kAsIs;
  for (const unsigned char c : {'*', '-', '.', '_'}) table[c] = Encoding::kAsIs;
  table[' '] = Encoding::kPlus;
  return table;
}();

// Writes the encoded value at `out` (room for three bytes per byte) and
// returns where it ends.
char* Encode(std::string_view value, char* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : value) {
    // Indexing with a negative char would fall outside the table. Byte 0xE7 is written as "%E7".
    const auto byte = static_cast<unsigned char>(c);
    switch (kEncodingOf[byte]) {
      case Encoding::kAsIs: *out++ = c; break;
      case Encoding::kPlus: *out++ = '+'; break;
      case Encoding::kEscape:
        *out++ = '%';
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 0x0F];
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool EscapeAt(std::string_view text, std::size_t i) {
  // Both digits must lie inside the text, so "%4" at the end is no escape.
  return i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0;
}

}  // namespace

std::string FormDecoded(std::string_view encoded) {
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '+') {
      decoded.push_back(' ');
    } else if (encoded[i] == '%' && EscapeAt(encoded, i)) {
      decoded.push_back(static_cast<char>(HexDigit(encoded[i + 1]) * 16 + HexDigit(encoded[i + 2])));
      // Skips the two digits; the loop itself steps over the "%".
      i += 2;
    } else {
      decoded.push_back(encoded[i]);
    }
  }
  return decoded;
}

std::vector<FormPair> FormPairs(std::string_view form_line) {
  std::vector<FormPair> pairs;
  while (!form_line.empty()) {
    const std::string_view pair = form_line.substr(0, form_line.find('&'));
    // The last piece has no "&" after it, so the count is held to what is left. "a=1&&b" gives the
    // pieces "a=1", "" and "b", of which only the first is a pair.
    form_line.remove_prefix(std::min(form_line.size(), pair.size() + 1));
    // Splits at the first "=", so "a=b=c" has the value "b=c".
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos) pairs.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
  }
  return pairs;
}

bool FormEscapesAreWhole(std::string_view encoded) {
  for (std::size_t i = encoded.find('%'); i != std::string_view::npos; i = encoded.find('%', i + 3)) {
    if (!EscapeAt(encoded, i)) return false;
  }
  return true;
}

std::string FormValue(std::string_view value) {
  std::string encoded(3 * value.size(), '\0');
  encoded.resize(static_cast<std::size_t>(Encode(value, encoded.data()) - encoded.data()));
  return encoded;
}

std::string FormLine(std::span<const FormPair> pairs) {
  std::size_t worst_case = kClosing.size();
  // The 2 is for "=" and a joining "&", which the first pair does not use.
  for (const auto& [name, value] : pairs) worst_case += name.size() + 2 + 3 * value.size();

  std::string line(worst_case, '\0');
  char* out = line.data();
  for (const auto& pair : pairs) {
    // Compared by address, so a repeated pair still gets its "&".
    if (&pair != &pairs.front()) *out++ = '&';
    // Names are copied unencoded, so one holding "&" or "=" would break the line apart.
    out = std::copy(pair.first.begin(), pair.first.end(), out);
    *out++ = '=';
    out = Encode(pair.second, out);
  }
  // The "format" pair is always last, and one more "&" always closes the line.
  const std::string_view closing = pairs.empty() ? kClosing.substr(1) : kClosing;
  out = std::copy(closing.begin(), closing.end(), out);
  line.resize(static_cast<std::size_t>(out - line.data()));
  return line;
}

}  // namespace orlavent
