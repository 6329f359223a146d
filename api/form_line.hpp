#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

}  // namespace orlavent
