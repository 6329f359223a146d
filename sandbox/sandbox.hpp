#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "sandbox/form_decode.hpp"

// A stand-in for the API Orlavent on the operator's own machine: it answers
// the three operation paths the client uses with the replies the client reads.
namespace orlavent::sandbox {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
// Validity is measured on the monotonic clock: setting the wall clock neither
// revives nor kills a token.
using Clock = std::chrono::steady_clock;

// The one client the sandbox accepts. The defaults are public demo values.
struct Credentials {
  std::string client_id = "demo";
  std::string client_secret = "demo";
};

class Sandbox {
 public:
  static constexpr std::chrono::hours kTokenLifetime{1};
  static constexpr std::size_t kMaxTokens = 10'000;

  explicit Sandbox(Credentials credentials, std::function<Clock::time_point()> now = Clock::now);
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The whole answer to one request; the body is Windows-1252 XML.
  Response Handle(const Request& request);

 private:
  Response GrantToken(const Request& request, const Form& form);
  // A message (SMS or voice) or, when `message` is false, a call.
  Response Deliver(const Request& request, const Form& form, bool message);
  bool TokenIsValid(const std::string& token);
  std::string IssueToken();

  // Every token has the same lifetime, so the order of issue is the order of
  // expiry: the oldest, expired or not, is always at the front. Finding,
  // issuing and dropping each take constant time.
  struct Issued {
    std::string token;
    Clock::time_point expiry;
  };
  void DropExpired(Clock::time_point now);

  Credentials credentials_;
  std::function<Clock::time_point()> now_;
  std::list<Issued> issued_;  // oldest first
  std::unordered_map<std::string_view, std::list<Issued>::iterator> tokens_;  // keys view issued_'s strings
};

// A token drawn from the system's cryptographic source.
std::string RandomToken();

}  // namespace orlavent::sandbox
