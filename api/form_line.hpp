#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlavent {

// One name=value pair of a request form; the value is Windows-1252 text.
using FormPair = std::pair<std::string_view, std::string_view>;

// The request body before its line break: the pairs in their order, each value
// form-encoded, joined by "&" and closed by "&format=xml&". Callers pass only
// their own pairs.
std::string FormLine(std::span<const FormPair> pairs);

inline std::string FormLine(std::initializer_list<FormPair> pairs) {
  return FormLine(std::span<const FormPair>(pairs.begin(), pairs.size()));
}

// One value as FormLine encodes it.
std::string FormValue(std::string_view value);

// A form-encoded value decoded to its bytes: "+" is a space, "%XY" the byte
// XY. A "%" not followed by two hex digits stands for itself.
std::string FormDecoded(std::string_view encoded);

// The pairs of a form line as written, in order: each name and its value,
// still encoded, as views into the line. A piece without "=" is no pair.
std::vector<FormPair> FormPairs(std::string_view form_line);

// Whether every "%" of `encoded` is followed by two hex digits.
bool FormEscapesAreWhole(std::string_view encoded);

}  // namespace orlavent
