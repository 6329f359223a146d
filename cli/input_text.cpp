/*
 * Byte-level helpers with no shared state: message line breaks are made CR LF, the first line of a
 * text is cut out, and control bytes are escaped for a terminal.
 */
#include "cli/input_text.hpp"

#include <cstdio>

namespace orlavent::cli {

std::string MessageLines(std::string_view text, bool drop_final_break) {
  if (drop_final_break && text.ends_with('\n')) {
    text.remove_suffix(text.ends_with("\r\n") ? 2 : 1);
  }
  std::string joined;
  joined.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only an LF without a CR before it gains one, so text already using CR LF is not doubled.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) joined += '\r';
    joined += text[i];
  }
  return joined;
}

std::string_view FirstLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // A final CR belongs to a line break only if an LF followed it; without one it is kept.
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string TerminalSafe(std::string_view cp1252) {
  std::string shown;
  shown.reserve(cp1252.size());
  for (std::size_t i = 0; i < cp1252.size(); ++i) {
    const auto byte = static_cast<unsigned char>(cp1252[i]);
    const bool line_break = byte == '\n' || (byte == '\r' && i + 1 < cp1252.size() && cp1252[i + 1] == '\n');
    const bool control = (byte < 0x20 && byte != '\t' && !line_break) || byte == 0x7F || byte == 0x81 ||
                         byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
    if (control) {
      // Backslash, x, two hex digits and the terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

}  // namespace orlavent::cli
