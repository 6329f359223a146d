#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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
using Clock = std::chrono::system_clock;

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

  // The whole answer to one request; the body is Windows-1252 XML.
  Response Handle(const Request& request);

 private:
  Response GrantToken(const Request& request, const Form& form);
  // A message (SMS or voice) or, when `message` is false, a call.
  Response Deliver(const Request& request, const Form& form, bool message);
  bool TokenIsValid(const std::string& token);
  std::string IssueToken();

  Credentials credentials_;
  std::function<Clock::time_point()> now_;
  std::unordered_map<std::string, Clock::time_point> tokens_;  // token -> expiry
};

// A token drawn from the system's cryptographic source.
std::string RandomToken();

}  // namespace orlavent::sandbox
