#include "sandbox/server.hpp"

#include <ctime>
#include <memory>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace orlavent::sandbox {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Only the path: a query string could carry anything, and the body (with the
// secret or a token) is never logged.
std::string LoggedPath(std::string_view target) {
  std::string path(target.substr(0, target.find('?')));
  for (char& c : path) {
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  }
  return path.size() > 200 ? path.substr(0, 200) + "..." : path;
}

Response Refusal(http::status status) {
  Response response{status, 11};
  response.set(http::field::server, "orlavent-sandbox");
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

}  // namespace

void Bound(RequestParser& parser, const Limits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
  parser.body_limit(limits.body_bytes);
}

std::optional<Response> AnswerTo(Sandbox& sandbox, const boost::system::error_code& read_error, const Request& request) {
  if (read_error == http::error::end_of_stream || read_error == beast::error::timeout ||
      read_error == asio::error::operation_aborted) {
    return std::nullopt;  // nothing, or too slowly: nobody to answer
  }
  if (read_error == http::error::body_limit) return Refusal(http::status::payload_too_large);
  if (read_error == http::error::header_limit) return Refusal(http::status::request_header_fields_too_large);
  if (read_error) return Refusal(http::status::bad_request);
  return sandbox.Handle(request);
}

class Server::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::ip::tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {
    ++server_.open_;
  }
  ~Session() { --server_.open_; }

  void Start() {
    parser_.emplace();
    Bound(*parser_, server_.limits_);
    stream_.expires_after(server_.limits_.request_time);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

 private:
  void OnRead(beast::error_code ec) {
    std::optional<Response> response = AnswerTo(server_.sandbox_, ec, parser_->get());
    if (!response) return Close();
    const Request& request = parser_->get();
    Answer(std::move(*response), ec ? "-" : std::string(request.method_string()), ec ? "-" : LoggedPath(request.target()));
  }

  void Answer(Response response, const std::string& method, const std::string& path) {
    server_.log_ << UtcNow() << ' ' << (method.empty() ? "-" : method) << ' ' << path << ' ' << response.result_int()
                 << std::endl;
    response_ = std::move(response);
    response_.keep_alive(false);
    stream_.expires_after(server_.limits_.request_time);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code, std::size_t) { self->Close(); });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Server& server_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Response response_;
};

Server::Server(asio::io_context& io, const asio::ip::tcp::endpoint& where, Sandbox& sandbox, Limits limits,
               std::ostream& log)
    : acceptor_(io, where), sandbox_(sandbox), limits_(limits), log_(log) {
  Accept();
}

void Server::Accept() {
  acceptor_.async_accept([this](beast::error_code ec, asio::ip::tcp::socket socket) {
    if (!ec) {
      if (open_ < limits_.connections) {
        std::make_shared<Session>(std::move(socket), *this)->Start();
      } else {
        socket.close();  // full: the client may try again
      }
    }
    if (acceptor_.is_open()) Accept();
  });
}

}  // namespace orlavent::sandbox
