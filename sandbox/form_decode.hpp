#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orlavent::sandbox {

using Form = std::map<std::string, std::string, std::less<>>;

// The pairs of an application/x-www-form-urlencoded body, decoded to bytes
// ("+" is a space, %XX a byte). A line break closing the body is tolerated.
// Empty when the body is malformed (a "%" without two hex digits); a name
// given twice keeps its first value.
std::optional<Form> DecodeForm(std::string_view body);

}  // namespace orlavent::sandbox
