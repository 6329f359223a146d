/*
 * Splits a service URL by searching for its delimiters, decoding nothing. ParseUrl settles the
 * scheme first, since the prefix to drop and the default port depend on it, then cuts the rest at
 * its first slash and takes the port off the authority. Bad input leaves through Refuse as an
 * input failure, so a returned Url has a non-empty host and a non-zero port.
 */
#include "api/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "api/error.hpp"

namespace orlavent {
namespace {

bool IsHostByte(char c) {
  // std::isalnum is undefined for negative values, which a plain char above 0x7F can be.
  const auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '[' || c == ']' || c == ':';
}

[[noreturn]] void Refuse(std::string_view url, std::string_view why) {
  Fail("URL do serviço inválida: \"" + std::string(url) + "\"\n" + std::string(why), FailureKind::kInput);
}

bool StartsWithScheme(std::string_view url, std::string_view scheme) {
  return url.size() >= scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::string Url::Peer() const { return host + ":" + std::to_string(port); }

std::string BareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

Url ParseUrl(std::string_view url) {
  const bool secure = StartsWithScheme(url, "https://");
  if (!secure && !StartsWithScheme(url, "http://")) Refuse(url, "Apenas URLs http:// e https:// são aceitas.");
  const std::string_view rest = url.substr(secure ? 8 : 7);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  Url parsed{.secure = secure,
             .host = {},
             .port = static_cast<std::uint16_t>(secure ? 443 : 80),
             .target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash))};

  // The port follows the last ":" that is not inside an IPv6 literal's brackets.
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  std::string_view host = authority;
  // In "[::1]:8080" the last colon (5) is past the bracket (4) and starts the port; in "[::1]" it
  // is at 2, so the default port stays.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    const std::string_view digits = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit, so "80a" is caught by `end`; 65536 fits an unsigned
    // and needs the range check.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || value == 0 || value > 65535) {
      Refuse(url, "A porta deve ser um número de 1 a 65535.");
    }
    parsed.port = static_cast<std::uint16_t>(value);
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostByte)) Refuse(url, "O nome do servidor está ausente ou é inválido.");
  parsed.host = host;
  return parsed;
}

}  // namespace orlavent
