#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include "api/bounds.hpp"
#include "sandbox/sandbox.hpp"

namespace orlavent::sandbox {

struct Limits {
  std::size_t header_bytes = 8 * 1024;  // the head and any trailers together
  std::size_t body_bytes = 64 * 1024;
  std::size_t chunk_line_bytes = kChunkLineBound;  // a chunk-size line with its extensions, as the client bounds it
  std::chrono::milliseconds request_time{10'000};  // to receive a whole request, and to send the reply
  std::chrono::milliseconds idle_time{5'000};      // with nothing arriving
  std::size_t connections = 256;  // at once; further ones wait in the listen queue
};

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Reads one request as its bytes arrive, within the limits. The parser alone
// leaves a chunk-size line or the trailers in the caller's buffer until they
// end, however long they grow; this bounds what may wait there, so that a
// request never holds more than its body limit and a few KiB.
class RequestReader {
 public:
  explicit RequestReader(const Limits& limits);
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Parses what `pending` holds and removes from it what was taken. True once
  // there is something to answer: a whole request or a refusal.
  bool Take(boost::beast::flat_buffer& pending);
  // The client has closed its side before the request was whole.
  void End();

  // The sandbox's own answer to a whole request, or the refusal; empty when
  // there is nobody to answer (the client sent nothing).
  std::optional<Response> Answer(Sandbox& sandbox) const;
  // The method and path for the log ("-" for what could not be read).
  std::string LoggedMethod() const;
  std::string LoggedTarget() const;

 private:
  void Refuse(boost::beast::http::status status, std::string_view utf8_text);
  void CheckHead();
  void RefuseCoding();
  void CheckPending(std::string_view pending);
  void OnChunkHeader(std::uint64_t size, std::string_view extensions, boost::beast::error_code& ec);

  const Limits limits_;
  RequestParser parser_;
  std::size_t head_bytes_ = 0;
  bool anything_ = false;
  std::optional<Response> refusal_;
  // Where the trailers begin inside the buffer the parser was handed last.
  const char* trailers_from_ = nullptr;
  std::function<void(std::uint64_t, std::string_view, boost::beast::error_code&)> on_chunk_header_ =
      [this](std::uint64_t size, std::string_view extensions, boost::beast::error_code& ec) {
        OnChunkHeader(size, extensions, ec);
      };
};

// The path as the log shows it: no parameters (";..." or "?..."), every byte
// outside printable ASCII escaped as %XX, at most 200 bytes.
std::string LoggedPath(std::string_view target);

class Listener;

// The server side of TLS for the sandbox: the certificate chain and the
// private key from PEM files, TLS 1.2 or newer. Throws std::runtime_error
// with a message that names the file and OpenSSL's reason.
std::shared_ptr<boost::asio::ssl::context> ServerTlsContext(const std::string& certificate_file,
                                                            const std::string& key_file);

// Serves the sandbox over HTTP (or HTTPS) on the io_context's thread: one request a
// connection, each under the limits, every request logged on one line to
// `log`. `sandbox` and `log` must outlive the server. Its connections may
// outlive it, but they are closed when it stops or goes and touch neither
// again. Stop and the destructor run on the io_context's thread, or while
// nothing runs it.
class Server {
 public:
  // With `tls`, every connection is https: the handshake counts toward the
  // request's time limit and its idle cut, and the connection toward the cap
  // from the moment it is accepted.
  Server(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& where, Sandbox& sandbox, Limits limits,
         std::ostream& log, std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  boost::asio::ip::tcp::endpoint local_endpoint() const;
  // Stops accepting and closes every connection; the io_context then runs out of work.
  void Stop();

 private:
  std::shared_ptr<Listener> listener_;
};

}  // namespace orlavent::sandbox
