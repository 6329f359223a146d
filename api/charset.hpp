#pragma once

#include <cstddef>
#include <optional>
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
// The same, in the text's own storage: no sequence narrows to more bytes
// than it has, so the narrowed text is written over the front of the UTF-8.
void NarrowUtf8ToCp1252InPlace(std::string& text);

// The first character of a UTF-8 text that Windows-1252 cannot hold, so that
// a text is refused instead of sent with a "?" in its place.
struct Unrepresentable {
  char32_t code_point;   // U+FFFD for a malformed sequence
  std::string utf8;      // the character as written (the bytes of a malformed sequence)
  bool malformed;        // not UTF-8 at all
  std::size_t line;      // from 1; lines end at LF, and CR LF is one line break
  std::size_t position;  // from 1, in characters within the line
};
std::optional<Unrepresentable> FirstUnrepresentable(std::string_view utf8);

// The refusal of a field that holds such a character, naming the field by
// its label: "O campo Mensagem contém um caractere que não pode ser enviado:
// 😀 (U+1F600), linha 1, posição 12". UTF-8, not Windows-1252, since it
// shows the character; without `show_character` (a secret's field) only the
// place is given.
std::string UnrepresentableRefusal(std::string_view utf8_field_label, const Unrepresentable& found,
                                   bool show_character = true);

}  // namespace orlavent
