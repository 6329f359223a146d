#include "api/exchange.hpp"

#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "api/error.hpp"
#include "api/reply_reader.hpp"
#include "api/url.hpp"

namespace orlavent {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// The machinery that waits for this thread's sockets. Making one costs more
// than a whole exchange on loopback (an epoll set, an eventfd, a timerfd), so
// each thread keeps its own. It holds nothing between exchanges: every
// operation is run to its end, or cancelled and drained, before a step
// returns, and the connection itself is new every time.
asio::io_context& ThisThreadsIoContext() {
  // Only the thread that owns it ever runs it: no locking needed.
  thread_local asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  return io;
}

// A TCP connection of its own whose every step is an asynchronous operation,
// run on this thread until it completes or its deadline passes; to the
// caller each step is one blocking call.
class Connection {
 public:
  explicit Connection(std::string peer) : peer_(std::move(peer)) {}

  void Connect(const Endpoints& endpoints, Clock::time_point deadline) {
    const error_code ec = Await(deadline, [&](auto done) {
      asio::async_connect(socket_, endpoints, [done](error_code e, const auto&) { done(e); });
    });
    if (ec == asio::error::timed_out) Fail("Tempo esgotado ao conectar a " + peer_);
    if (ec) Fail("Não foi possível conectar a " + peer_ + "\n" + ec.message());
  }

  void Send(std::string_view bytes, Clock::time_point deadline) {
    const error_code ec = Await(deadline, [&](auto done) {
      asio::async_write(socket_, asio::buffer(bytes), [done](error_code e, std::size_t) { done(e); });
    });
    if (ec == asio::error::timed_out) Fail("Tempo esgotado aguardando a resposta de " + peer_);
    if (ec) Fail("Falha ao enviar a requisição a " + peer_ + "\n" + ec.message());
  }

  // Returns the number of bytes read, 0 once the server has closed.
  std::size_t Receive(asio::mutable_buffer into, Clock::time_point deadline) {
    std::size_t received = 0;
    const error_code ec = Await(deadline, [&](auto done) {
      socket_.async_read_some(into, [done, &received](error_code e, std::size_t n) {
        received = n;
        done(e);
      });
    });
    if (ec == asio::error::eof) return 0;
    if (ec == asio::error::timed_out) Fail("Tempo esgotado aguardando a resposta de " + peer_);
    if (ec) Fail("Falha ao receber a resposta de " + peer_ + "\n" + ec.message());
    return received;
  }

 private:
  // Starts one operation and runs it to its end; at the deadline the socket
  // is closed, which ends the operation with operation_aborted.
  template <class Start>
  error_code Await(Clock::time_point deadline, Start start) {
    std::optional<error_code> result;
    start([&result](error_code ec) { result = ec; });
    io_.restart();
    io_.run_until(deadline);
    if (result) return *result;
    socket_.close();
    io_.run();
    return asio::error::timed_out;
  }

  std::string peer_;
  asio::io_context& io_ = ThisThreadsIoContext();
  asio::ip::tcp::socket socket_{io_};
};

}  // namespace

std::string PostRequest(std::string_view host, std::string_view target, std::string_view form_line) {
  const std::string content_length = std::to_string(form_line.size() + 2);
  std::string request;
  request.reserve(256 + target.size() + form_line.size());
  request.append("POST ").append(target).append(" HTTP/1.0\r\n");
  request.append("Host: ").append(host).append("\r\n");
  request.append("Accept: text/html, */*\r\n");
  request.append("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n");
  request.append("Content-Type: application/x-www-form-urlencoded\r\n");
  request.append("Content-Length: ").append(content_length).append("\r\n");
  request.append("\r\n");
  request.append(form_line).append("\r\n");
  return request;
}

std::string ApiPost(const Service& service, std::string_view operation_path, std::string_view form_line) {
  const Url url = ParseUrl(service.base_url + std::string(operation_path));
  const std::string request = PostRequest(url.host, url.target, form_line);
  Connection connection(url.Peer());

  const auto connect_deadline = Clock::now() + service.connect_limit;
  connection.Connect(ResolveBefore(service.lookup, url.host, url.port, connect_deadline), connect_deadline);

  const auto reply_deadline = Clock::now() + service.reply_limit;
  connection.Send(request, reply_deadline);
  ReplyReader reply(url.Peer());
  while (!reply.Done()) {
    const std::size_t received = connection.Receive(reply.Prepare(), reply_deadline);
    if (received == 0) {
      reply.CommitEof();
    } else {
      reply.Commit(received);
    }
  }
  // The connection closes as it goes out of scope, on this path and on every failure.
  return reply.TakeBody();
}

}  // namespace orlavent
