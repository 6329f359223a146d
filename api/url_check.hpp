#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The one rule for the service's URL, written by hand and bounded in length,
// so that nothing a caller passes can make it work hard (a regular expression
// recurses once per character). The build's check of its base URL, ParseUrl
// and the command line's --base-url all use it, so they cannot disagree.
// Standard C++ only: the build compiles this file on its own to check the
// URL it is given.
namespace orlavent {

// Far more than any service's base URL and an operation path need.
inline constexpr std::size_t kUrlBound = 2048;

// A URL taken apart by the rule; every part is a view into the URL.
struct UrlParts {
  bool secure = false;              // https
  std::string_view host;            // as written, an IPv6 literal with its brackets
  std::optional<unsigned> port;     // when the URL names one: 1 to 65535
  std::string_view target;          // from the first "/" on; empty when there is no path
};

// What is wrong with `url` as a URL for a request: http or https in any case,
// "://", a host (dot-separated labels of letters, digits and inner hyphens,
// or an IPv6 address in brackets), an optional port from 1 to 65535 and an
// optional path without spaces, control bytes, '"' or "#"; no user name or
// password. The problem in Portuguese, in UTF-8; nothing when it is sound.
std::optional<std::string> UrlProblem(std::string_view url, UrlParts* parts = nullptr);

// The same for the service's base URL, which must also have a path that
// ends with "/", since operation paths are appended to it.
std::optional<std::string> BaseUrlProblem(std::string_view url);

}  // namespace orlavent
