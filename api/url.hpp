#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orlavent {

// An http URL taken apart for one request.
struct Url {
  std::string host;    // as written, brackets of an IPv6 literal included
  std::uint16_t port;  // 80 unless the URL names another
  std::string target;  // the path from its first "/" on

  std::string Peer() const;  // "host:port", for messages
};

// Accepts http://host[:port]/path; anything else fails with a clear message.
Url ParseUrl(std::string_view url);

}  // namespace orlavent
