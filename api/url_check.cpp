/*
 * Checks an http or https URL by hand and returns the reason it is refused, as a Portuguese
 * phrase, or nothing when it is accepted. The URL is cut into scheme, authority and path, and the
 * authority into host and port; each piece then goes to its own small test, and the first failure
 * ends the check. The rule for a base URL runs the same check first and adds the demand for a
 * closing slash. Every phrase must begin with a lowercase ASCII letter, because ParseUrl
 * capitalises the first byte by arithmetic.
 */
#include "api/url_check.hpp"

namespace orlavent {
namespace {

constexpr const char* kExample = "por exemplo https://api.example.com/ ou http://127.0.0.1:8787/";

bool IsAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only `text` is folded to lowercase, so `prefix` must be given in lowercase.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Labels of letters, digits and hyphens, neither first nor last, joined by
// single dots.
bool IsHostName(std::string_view host) {
  std::size_t label = 0;  // length of the label so far
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '.') {
      // A label above 0 means a byte of it was already passed, so `i - 1` is never reached at i =
      // 0.
      if (label == 0 || host[i - 1] == '-') return false;
      label = 0;
    } else if (IsAlnum(c) || (c == '-' && label > 0)) {
      ++label;
    } else {
      return false;
    }
  }
  // The label test comes first: it refuses an empty host before back() is called, and a trailing
  // dot too.
  return label > 0 && host.back() != '-';
}

// A dotted IPv4 address: four decimal numbers up to 255, without leading zeros.
bool IsIpv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!text.starts_with('.')) return false;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    // Reading a fourth digit is enough to show the number is too long, and it keeps `value` from
    // overflowing.
    while (digits < text.size() && digits < 4 && IsDigit(text[digits])) {
      value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) return false;
    text.remove_prefix(digits);
  }
  return text.empty();
}

// The number of 16-bit groups in groups of one to four hex digits joined by
// ":", the last possibly an IPv4 address (`last`: nothing follows); -1 when
// it is not that.
int Groups(std::string_view text, bool last) {
  // Nothing on one side of "::" is valid and counts as no groups.
  if (text.empty()) return 0;
  for (int count = 0;; ++count) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
      return IsIpv4(group) ? count + 2 : -1;
    }
    // An empty group also catches a stray ":" at either end and a second "::", as in "1::2::3".
    if (group.empty() || group.size() > 4) return -1;
    for (const char c : group) {
      if (!IsHex(c)) return -1;
    }
    if (colon == std::string_view::npos) return count + 1;
    text.remove_prefix(colon + 1);
  }
}

// An IPv6 address as RFC 4291 writes it: eight groups, or fewer around one "::".
bool IsIpv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) return Groups(text, true) == 8;
  const int before = Groups(text.substr(0, gap), false);
  const int after = Groups(text.substr(gap + 2), true);
  // The gap stands for at least one group, so the two sides may hold 7 at most.
  return before >= 0 && after >= 0 && before + after <= 7;
}

bool IsPathByte(char c) {
  // Unsigned, since bytes from 0x80 up would be negative where char is signed, and refused.
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte != 0x7F && c != '"' && c != '#';
}

}  // namespace

std::optional<std::string> UrlProblem(std::string_view url, UrlParts* parts) {
  if (url.size() > kUrlBound) {
    return "a URL passa de " + std::to_string(kUrlBound) + " caracteres";
  }
  UrlParts found;
  found.secure = StartsWithNoCase(url, "https://");
  if (!found.secure && !StartsWithNoCase(url, "http://")) {
    return std::string("a URL deve começar com http:// ou https://, ") + kExample;
  }
  const std::string_view rest = url.substr(found.secure ? 8 : 7);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  found.target = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) {
    return std::string("a URL não pode ter usuário nem senha (antes de \"@\")");
  }

  // The port follows the last ":" that is not inside an IPv6 literal's brackets.
  std::string_view host = authority;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  // In "[::1]:8080" the last colon lies past the bracket and starts the port; in "[::1]" it lies
  // inside, so there is none.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    const std::string_view digits = authority.substr(colon + 1);
    bool number = !digits.empty();
    unsigned value = 0;
    for (const char c : digits) {
      if (!IsDigit(c)) {
        number = false;
        break;
      }
      if (value <= 65535) value = value * 10 + static_cast<unsigned>(c - '0');  // bounded: a long run of digits stays over
    }
    if (!number || value == 0 || value > 65535) return std::string("a porta deve ser um número de 1 a 65535");
    found.port = value;
  }
  const bool literal = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (literal ? !IsIpv6(host.substr(1, host.size() - 2)) : !IsHostName(host)) {
    return std::string("o nome do servidor está ausente ou é inválido (letras, algarismos, \"-\" e \".\", ou um "
                       "endereço IPv6 entre colchetes)");
  }
  found.host = host;
  for (const char c : found.target) {
    if (!IsPathByte(c)) return std::string("o caminho da URL não pode ter espaços, caracteres de controle, '\"' nem \"#\"");
  }
  // Written only on success: after a refusal the caller's parts are as they were.
  if (parts) *parts = found;
  return std::nullopt;
}

std::optional<std::string> BaseUrlProblem(std::string_view url) {
  UrlParts parts;
  if (auto problem = UrlProblem(url, &parts)) return problem;
  if (parts.target.empty() || !url.ends_with('/')) {
    return std::string("a URL deve terminar com \"/\", ") + kExample;
  }
  return std::nullopt;
}

}  // namespace orlavent
