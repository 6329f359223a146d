#pragma once

#include <string>
#include <string_view>

// The client's 8-bit character set is Windows-1252, decoded by the WHATWG
// index: 0x80-0x9F as listed there and the five unassigned bytes to U+0081,
// U+008D, U+008F, U+0090 and U+009D, so every byte survives a round trip.
namespace orlavent {

// The code point that one Windows-1252 byte stands for.
char32_t Cp1252CodePoint(unsigned char byte);

std::string Cp1252ToUtf8(std::string_view text);
// The same, written at `out`, which has room for 3 bytes a byte; returns
// where the written text ends.
char* Cp1252ToUtf8(std::string_view text, char* out);

// Characters that Windows-1252 cannot hold, and malformed UTF-8 sequences,
// become "?".
std::string Utf8ToCp1252(std::string_view utf8);
// The same, appended to `out`.
void AppendUtf8AsCp1252(std::string& out, std::string_view utf8);

}  // namespace orlavent
