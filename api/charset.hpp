#pragma once

#include <string>
#include <string_view>

// The client's 8-bit character set is Windows-1252, decoded by the WHATWG
// index: 0x80-0x9F as listed there and the five unassigned bytes to U+0081,
// U+008D, U+008F, U+0090 and U+009D, so every byte survives a round trip.
namespace orlavent {

std::string Cp1252ToUtf8(std::string_view text);
// The same, reusing the text's own storage when it is all ASCII.
std::string Cp1252ToUtf8(std::string&& text);

// Characters that Windows-1252 cannot hold, and malformed UTF-8 sequences,
// become "?".
std::string Utf8ToCp1252(std::string_view utf8);
// The same, in the text's own storage: the result is never longer.
std::string Utf8ToCp1252(std::string&& utf8);

// The narrowing itself: writes the Windows-1252 form of `utf8` at `out`, which
// may be `utf8.data()` itself or any place before it, and returns where the
// written text ends.
char* NarrowUtf8(std::string_view utf8, char* out);

// A literal is a view, not a string to reuse.
inline std::string Cp1252ToUtf8(const char* text) { return Cp1252ToUtf8(std::string_view(text)); }
inline std::string Utf8ToCp1252(const char* utf8) { return Utf8ToCp1252(std::string_view(utf8)); }

}  // namespace orlavent
