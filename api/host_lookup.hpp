#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace orlavent {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// Turns a host name into addresses, blocking until it knows; it raises an
// Error when the name cannot be resolved. Tests put their own in its place.
//
// A lookup may outlive the call that started it (see ResolveBefore), so it
// must own everything it captures: a copy of it runs on a thread that
// nobody waits for, and that thread may still call it after the caller, and
// whatever the caller held by reference, are gone.
using HostLookup = std::function<Endpoints(const std::string& host, std::uint16_t port)>;

// The system's resolver (getaddrinfo).
Endpoints SystemLookup(const std::string& host, std::uint16_t port);

// A numeric host gives its address at once. A name is looked up on a thread of
// its own that is abandoned, not waited for, once the deadline passes, since
// a system lookup cannot be cancelled. While that thread runs, a call for the
// same host and port waits for its answer, until its own deadline, instead
// of starting another: clicks during a name-server outage do not pile up
// threads. Raises an Error for a name that does not resolve, for a deadline
// that passes, and for a thread that cannot be started.
Endpoints ResolveBefore(const HostLookup& lookup, const std::string& host, std::uint16_t port,
                        std::chrono::steady_clock::time_point deadline);

struct PendingLookup;

// ResolveBefore for a name, in its two steps, for a caller that must know it
// has joined a running lookup before that lookup answers (the tests).
class JoinedLookup {
 public:
  // Joins the lookup running for this host and port, or starts one; raises
  // an Error when its thread cannot be started.
  JoinedLookup(const HostLookup& lookup, const std::string& host, std::uint16_t port);

  // Its answer, or an Error of this call's own; raises one too when the
  // deadline passes first.
  Endpoints Wait(std::chrono::steady_clock::time_point deadline) const;

 private:
  std::string host_;
  std::string key_;
  std::shared_ptr<PendingLookup> pending_;
};

}  // namespace orlavent
