#pragma once

#include <string>
#include <string_view>

namespace orlavent::cli {

// The message as the window's memo gives it: lines (ended by LF, or CR LF)
// joined by CR LF. `drop_final_break`: the line break that ends a file or a
// here-document is not part of the message.
std::string MessageLines(std::string_view text, bool drop_final_break);

}  // namespace orlavent::cli
