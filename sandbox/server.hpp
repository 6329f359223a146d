#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/parser.hpp>

#include "sandbox/sandbox.hpp"

namespace orlavent::sandbox {

struct Limits {
  std::size_t header_bytes = 8 * 1024;
  std::size_t body_bytes = 64 * 1024;
  std::chrono::milliseconds request_time{10'000};  // to receive a whole request, and to send the reply
  std::size_t connections = 256;                   // at once; more are closed at once
};

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A parser for one request, bounded by the limits.
void Bound(RequestParser& parser, const Limits& limits);

// The answer to what the parser read: the sandbox's own for a whole request,
// an HTTP refusal for one that broke a limit or the protocol. Empty when
// there is nobody to answer (the client sent nothing, or took too long).
std::optional<Response> AnswerTo(Sandbox& sandbox, const boost::system::error_code& read_error, const Request& request);

// Serves the sandbox over HTTP on one thread: one request a connection, each
// under the limits, every request logged on one line to `log`.
class Server {
 public:
  Server(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& where, Sandbox& sandbox, Limits limits,
         std::ostream& log);

  boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

 private:
  class Session;
  void Accept();

  boost::asio::ip::tcp::acceptor acceptor_;
  Sandbox& sandbox_;
  const Limits limits_;
  std::ostream& log_;
  std::size_t open_ = 0;
};

}  // namespace orlavent::sandbox
