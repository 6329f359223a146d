#include "api/form_line.hpp"

#include <array>

namespace orlavent {
namespace {

constexpr std::string_view kClosing = "&format=xml&";

constexpr bool StaysAsIs(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

// application/x-www-form-urlencoded, byte by byte: the safe bytes as they are,
// a space as "+", every other byte (line breaks too) as %XX in upper case.
void AppendEncoded(std::string& out, std::string_view value) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (StaysAsIs(byte)) {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      const char escaped[] = {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
      out.append(escaped, sizeof escaped);
    }
  }
}

}  // namespace

std::string FormLine(std::span<const FormPair> pairs) {
  std::size_t worst_case = kClosing.size();
  for (const auto& [name, value] : pairs) worst_case += name.size() + 2 + 3 * value.size();

  std::string line;
  line.reserve(worst_case);
  for (const auto& [name, value] : pairs) {
    if (!line.empty()) line += '&';
    line += name;
    line += '=';
    AppendEncoded(line, value);
  }
  // The "format" pair is always last, and one more "&" always closes the line.
  line += pairs.empty() ? kClosing.substr(1) : kClosing;
  return line;
}

}  // namespace orlavent
