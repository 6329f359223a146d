// Pairs from arbitrary bytes (the values split at 0xFE, so that every other
// byte, NUL included, can stand in a value): the form line has the shape the
// encoding demands, and decoding it gives back the pairs exactly.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/form_line.hpp"

namespace {

bool Safe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not what the encoder writes
}

// Decodes one encoded value, trapping on anything the encoder never writes.
std::string Decode(std::string_view encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= encoded.size() || Hex(encoded[i + 1]) < 0 || Hex(encoded[i + 2]) < 0) __builtin_trap();
      const char byte = static_cast<char>(Hex(encoded[i + 1]) * 16 + Hex(encoded[i + 2]));
      if (Safe(byte) || byte == ' ') __builtin_trap();  // escaped what should stand as it is
      out += byte;
      i += 2;
    } else if (Safe(c)) {
      out += c;
    } else {
      __builtin_trap();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> values;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\xFE', start);
    values.push_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  static const std::string kNames[] = {"access_token", "texto", "tipo", "origem", "destino"};
  std::vector<orlavent::FormPair> pairs;
  for (std::size_t i = 0; i < values.size(); ++i) pairs.emplace_back(kNames[i % 5], values[i]);

  const std::string line = orlavent::FormLine(pairs);
  if (!line.ends_with("format=xml&") || line.find_first_of("\r\n") != std::string::npos) __builtin_trap();

  std::string_view rest = line;
  for (const auto& [name, value] : pairs) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (!pair.starts_with(std::string(name) + "=")) __builtin_trap();
    if (Decode(pair.substr(name.size() + 1)) != value) __builtin_trap();
    rest.remove_prefix(amp + 1);
  }
  if (rest != "format=xml&") __builtin_trap();
  return 0;
}
