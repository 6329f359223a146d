/*
 * Rewrites line breaks in one pass, looking one byte back.
 */
#include "cli/input_text.hpp"

namespace orlavent::cli {

std::string MessageLines(std::string_view text, bool drop_final_break) {
  if (drop_final_break && text.ends_with('\n')) {
    text.remove_suffix(text.ends_with("\r\n") ? 2 : 1);
  }
  std::string joined;
  joined.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An LF gets a CR unless one precedes it: "a\nb\r\n" becomes "a\r\nb\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) joined += '\r';
    joined += text[i];
  }
  return joined;
}

}  // namespace orlavent::cli
