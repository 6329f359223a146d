#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orlavent {

// An http or https URL taken apart for one request.
struct Url {
  bool secure;         // https: the exchange runs over TLS
  std::string host;    // as written, brackets of an IPv6 literal included
  std::uint16_t port;  // 80 (http) or 443 (https) unless the URL names another
  std::string target;  // the path from its first "/" on

  std::string Peer() const;  // "host:port", for messages
};

// A URL's host without the brackets of an IPv6 literal, as addresses and
// certificates name it.
std::string BareHost(std::string_view host);

// Accepts http://host[:port]/path and https://host[:port]/path by the rule of
// UrlProblem (api/url_check.hpp); anything else fails with its reason.
Url ParseUrl(std::string_view url);

}  // namespace orlavent
