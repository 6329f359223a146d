/*
 * Judges a base URL in two independent ways. BaseUrlProblem checks its form and returns a message
 * in Portuguese, or nothing if the URL is acceptable; CrossesTheNetworkInTheClear tells whether it
 * means plain http to a host other than this machine. The form rests on one regular expression,
 * whose groups the port and path checks then read.
 */
#include "cli/base_url.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "api/url.hpp"

namespace orlavent::cli {
namespace {

// The same expression as cmake/BaseUrl.cmake's, so that a URL the build
// would refuse is refused here too (a test runs both on one table).
const std::regex& BaseUrlPattern() {
  // Compiled once, on first use. Group 7 is the port's digits and group 8 the path; adding a group
  // before them shifts the numbers BaseUrlProblem uses.
  static const std::regex pattern(
      R"(^https?://(([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*|\[[0-9A-Fa-f:.]+\])(:([0-9]+))?(/[^ \t\r\n"#]*)?$)");
  return pattern;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool IsLoopback(const std::string& host) {
  const std::string name = Lower(host);
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

std::optional<std::string> BaseUrlProblem(std::string_view url) {
  const std::string text(url);
  std::smatch match;
  const char* example = "por exemplo https://api.example.com/ ou http://127.0.0.1:8787/";
  if (!std::regex_match(text, match, BaseUrlPattern())) {
    return std::string("a URL deve ser http ou https, com um servidor, uma porta opcional e um caminho "
                       "terminado em \"/\", ") + example;
  }
  if (match[7].matched) {
    const std::string& digits = match[7];
    // The length test comes first so that stoul never sees a number too large to convert, which
    // would throw.
    if (digits.size() > 5 || std::stoul(digits) < 1 || std::stoul(digits) > 65535) {
      return std::string("a porta deve ser um número de 1 a 65535");
    }
  }
  if (!text.ends_with('/') || !match[8].matched) return std::string("a URL deve terminar com \"/\", ") + example;
  return std::nullopt;
}

bool CrossesTheNetworkInTheClear(std::string_view url) {
  const Url parsed = ParseUrl(url);
  return !parsed.secure && !IsLoopback(BareHost(parsed.host));
}

}  // namespace orlavent::cli
