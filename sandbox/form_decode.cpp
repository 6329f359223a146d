#include "sandbox/form_decode.hpp"

#include "api/form_line.hpp"

namespace orlavent::sandbox {
namespace {

// Strict: a "%" without two hex digits makes the whole body malformed.
std::optional<std::string> Unescape(std::string_view text) {
  if (!FormEscapesAreWhole(text)) return std::nullopt;
  return FormDecoded(text);
}

}  // namespace

std::optional<Form> DecodeForm(std::string_view body) {
  if (body.ends_with("\r\n")) body.remove_suffix(2);
  Form pairs;
  while (!body.empty()) {
    const std::size_t end = body.find('&');
    const std::string_view pair = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
    if (pair.empty()) continue;  // the client closes every line with "&"
    const std::size_t equals = pair.find('=');
    auto name = Unescape(pair.substr(0, equals));
    auto value = Unescape(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    pairs.try_emplace(std::move(*name), std::move(*value));
  }
  return pairs;
}

}  // namespace orlavent::sandbox
