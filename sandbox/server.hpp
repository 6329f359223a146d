#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "sandbox/sandbox.hpp"

namespace orlavent::sandbox {

struct Limits {
  std::size_t header_bytes = 8 * 1024;
  std::size_t body_bytes = 64 * 1024;
  std::chrono::milliseconds request_time{10'000};  // to receive a whole request, and to send the reply
  std::size_t connections = 256;                   // at once; more are closed at once
};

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
