#include "sandbox/server.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include "api/charset.hpp"
#include "sandbox/log_output.hpp"

namespace orlavent::sandbox {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// What one read asks of the socket; the limits are checked after each.
constexpr std::size_t kReadBytes = 8 * 1024;

// A short refusal that says what was wrong, in the sandbox's own character set.
Response Refusal(http::status status, std::string_view utf8_text) {
  Response response{status, 11};
  response.set(http::field::server, "orlavent-sandbox");
  response.set(http::field::content_type, "text/plain; charset=windows-1252");
  response.keep_alive(false);
  response.body() = Utf8ToCp1252(utf8_text) + "\r\n";
  response.prepare_payload();
  return response;
}

using TlsStream = asio::ssl::stream<beast::tcp_stream>;

// OpenSSL's reason for the failure, and an empty error queue after it. The
// first error is the cause ("No such file or directory", "no start line");
// the later ones only say where it was met ("PEM lib").
std::string OpenSslReason() {
  const unsigned long code = ERR_peek_error();
  const char* const reason = code == 0                         ? nullptr
                             : ERR_GET_LIB(code) == ERR_LIB_SYS ? std::strerror(ERR_GET_REASON(code))
                                                                : ERR_reason_error_string(code);
  ERR_clear_error();
  return reason ? reason : "erro desconhecido";
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

namespace {

// No byte that could forge a log line or fool a terminal, and not too much.
std::string Printable(std::string_view text) {
  constexpr std::size_t kMost = 200;
  std::string shown;
  for (const char c : text) {
    if (shown.size() >= kMost) return shown + "...";
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte <= 0x7E) {
      shown += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

}  // namespace

std::string LoggedPath(std::string_view target) {
  // Everything but the path could carry anything, a secret among it: the
  // user name and password of an absolute URL, the query, the fragment, path
  // parameters. A target that is no path at all is not shown.
  if (const std::size_t scheme = target.find("://"); !target.starts_with('/') && scheme != std::string_view::npos) {
    const std::string_view rest = target.substr(scheme + 3);
    const std::size_t path = rest.find('/');
    target = path == std::string_view::npos ? "/" : rest.substr(path);
  }
  if (!target.starts_with('/')) return target.empty() || target == "*" ? std::string(target) : "-";
  return Printable(target.substr(0, target.find_first_of(";?#")));
}

RequestReader::RequestReader(const Limits& limits) : limits_(limits) {
  parser_.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits_.header_bytes, UINT32_MAX)));
  parser_.body_limit(limits_.body_bytes);
  // The head alone first, so that its size is known for the trailers.
  parser_.eager(false);
  parser_.on_chunk_header(on_chunk_header_);
}

void RequestReader::Refuse(http::status status, std::string_view utf8_text) {
  if (!refusal_) refusal_ = Refusal(status, utf8_text);
}

void RequestReader::CheckHead() {
  // Only the one coding the sandbox reads: anything else would leave the
  // body unread and the request misunderstood.
  const auto [first, last] = parser_.get().equal_range(http::field::transfer_encoding);
  const auto codings = std::distance(first, last);
  if (codings > 1 || (codings == 1 && !beast::iequals(Trimmed(first->value()), "chunked"))) {
    RefuseCoding();
  }
}

void RequestReader::RefuseCoding() {
  Refuse(http::status::not_implemented, "Transfer-Encoding não suportado: só chunked é aceito.");
}

void RequestReader::OnChunkHeader(std::uint64_t size, std::string_view extensions, beast::error_code& ec) {
  if (extensions.size() > limits_.chunk_line_bytes) {
    Refuse(http::status::bad_request, "Linha de tamanho de bloco longa demais.");
    ec = http::error::bad_chunk_extension;
    return;
  }
  // After the last chunk's line come the trailers.
  if (size == 0) trailers_from_ = extensions.data() + extensions.size() + 2;
}

void RequestReader::CheckPending(std::string_view pending) {
  // The parser takes a chunk-size line only once it is whole, and the last
  // chunk only with all its trailers.
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const std::size_t line_end = pending.find("\r\n");
  const std::size_t line = line_end == std::string_view::npos ? pending.size() : line_end;
  if (line > limits_.chunk_line_bytes) return Refuse(http::status::bad_request, "Linha de tamanho de bloco longa demais.");
  if (line_end != std::string_view::npos && head_bytes_ + pending.size() - line_end - 2 > limits_.header_bytes) {
    Refuse(http::status::request_header_fields_too_large, "Cabeçalhos do pedido grandes demais.");
  }
}

bool RequestReader::Take(beast::flat_buffer& pending) {
  while (pending.size() > 0 && !parser_.is_done() && !refusal_) {
    anything_ = true;
    const auto data = pending.data();
    const char* const begin = static_cast<const char*>(data.data());
    const bool had_head = parser_.is_header_done();
    trailers_from_ = nullptr;
    beast::error_code ec;
    const std::size_t used = parser_.put(data, ec);
    if (!had_head && parser_.is_header_done()) {
      head_bytes_ = used;
      parser_.eager(true);
      CheckHead();
    }
    if (trailers_from_ != nullptr && parser_.is_done() &&
        head_bytes_ + static_cast<std::size_t>(begin + used - trailers_from_) > limits_.header_bytes) {
      Refuse(http::status::request_header_fields_too_large, "Cabeçalhos do pedido grandes demais.");
    }
    pending.consume(used);
    if (ec == http::error::need_more) {
      if (parser_.is_header_done()) {
        const auto rest = pending.data();
        CheckPending(std::string_view(static_cast<const char*>(rest.data()), rest.size()));
      }
      break;
    }
    if (!ec && used == 0) break;  // nothing taken and nothing wrong: wait for more
    if (ec == http::error::body_limit) {
      Refuse(http::status::payload_too_large, "Corpo do pedido grande demais.");
    } else if (ec == http::error::header_limit) {
      Refuse(http::status::request_header_fields_too_large, "Cabeçalhos do pedido grandes demais.");
    } else if (ec == http::error::bad_transfer_encoding && parser_.get().count(http::field::content_length) == 0) {
      RefuseCoding();  // the parser's word for a second Transfer-Encoding field
    } else if (ec) {
      Refuse(http::status::bad_request, "Pedido HTTP malformado.");
    }
  }
  return parser_.is_done() || refusal_.has_value();
}

void RequestReader::End() {
  if (anything_ && !parser_.is_done()) Refuse(http::status::bad_request, "Pedido HTTP incompleto.");
}

std::optional<Response> RequestReader::Answer(Sandbox& sandbox) const {
  if (refusal_) return *refusal_;
  if (!parser_.is_done()) return std::nullopt;
  // A request the sandbox cannot serve (no random bytes, no memory) fails
  // alone, with a 500; the sandbox goes on serving the others.
  try {
    return sandbox.Handle(parser_.get());
  } catch (const std::exception&) {
    return Refusal(http::status::internal_server_error, "Erro interno do sandbox.");
  }
}

// The parser fills in the request line once it has the whole head, even when
// the head then breaks a limit (a Content-Length over the body limit).
std::string RequestReader::LoggedMethod() const {
  const std::string_view method = parser_.get().method_string();
  return method.empty() ? "-" : Printable(method);
}

std::string RequestReader::LoggedTarget() const {
  const std::string_view target = parser_.get().target();
  return target.empty() ? "-" : LoggedPath(target);
}

// One connection as the listener sees it: something it can close.
class Connection {
 public:
  virtual void Close() = 0;

 protected:
  ~Connection() = default;
};

// What the server and its connections share. Each connection holds it, so it
// lives as long as the last of them, whatever becomes of the Server.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, const asio::ip::tcp::endpoint& where, Sandbox& sandbox, Limits limits, std::ostream& log,
           std::shared_ptr<asio::ssl::context> tls)
      : acceptor_(io, where), retry_(io), sandbox_(sandbox), limits_(limits), log_(log), tls_(std::move(tls)) {}

  void Accept();
  void Stop();
  bool stopped() const { return stopped_; }
  asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

  const Limits& limits() const { return limits_; }
  Sandbox& sandbox() { return sandbox_; }
  void Log(const std::string& method, const std::string& path, unsigned status) {
    log_ << LogTime() << ' ' << method << ' ' << path << ' ' << status << std::endl;
  }

  void Opened(Connection* connection) { open_.insert(connection); }
  void Closed(Connection* connection) {
    open_.erase(connection);
    // A slot is free again: the next connection waiting in the queue may come in.
    if (!accepting_ && !stopped_) Accept();
  }

 private:
  void RetryAccept(const beast::error_code& failure);

  asio::ip::tcp::acceptor acceptor_;
  // After a failed accept (no descriptor left, say), the next try waits:
  // the cause usually lasts, and trying again at once would spin.
  asio::steady_timer retry_;
  std::chrono::milliseconds retry_wait_{0};
  Sandbox& sandbox_;
  const Limits limits_;
  std::ostream& log_;
  // Shared with nobody else; the connections' TLS streams refer to it, and
  // they hold the listener.
  const std::shared_ptr<asio::ssl::context> tls_;
  std::unordered_set<Connection*> open_;
  bool accepting_ = false;
  bool stopped_ = false;
};

// One request and its reply over `Stream` (a TCP stream, or any stream whose
// lowest layer is one).
template <class Stream>
class Session final : public Connection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Stream stream, std::shared_ptr<Listener> listener)
      : stream_(std::move(stream)),
        listener_(std::move(listener)),
        reader_(listener_->limits()),
        deadline_(std::chrono::steady_clock::now() + listener_->limits().request_time) {
    listener_->Opened(this);
  }
  ~Session() { listener_->Closed(this); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      // The handshake is part of the request: the same deadline and idle cut.
      ArmTimer();
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (self->listener_->stopped()) return;
        if (ec) return self->Close();  // not TLS, too slow, or our certificate was refused: nobody to answer
        self->Read();
      });
    } else {
      Read();
    }
  }

  void Close() override {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    // Cancelled first: closing alone leaves a pending send waiting under Wine.
    socket.cancel(ignored);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }

 private:
  // Cut a client that sends nothing for a while, even before the whole
  // request's time is up.
  void ArmTimer() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    beast::get_lowest_layer(stream_).expires_after(std::max(std::chrono::milliseconds(0), std::min(left, listener_->limits().idle_time)));
  }

  void Read() {
    ArmTimer();
    stream_.async_read_some(buffer_.prepare(kReadBytes),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(beast::error_code ec, std::size_t n) {
    if (listener_->stopped()) return;
    buffer_.commit(n);
    if (ec == asio::error::eof) {
      reader_.Take(buffer_);
      reader_.End();
      return Respond();
    }
    if (ec) return Close();  // too slow, or gone: nobody to answer
    if (reader_.Take(buffer_)) return Respond();
    Read();
  }

  void Respond() {
    std::optional<Response> response = reader_.Answer(listener_->sandbox());
    if (!response) return Close();
    listener_->Log(reader_.LoggedMethod(), reader_.LoggedTarget(), response->result_int());
    response_ = std::move(*response);
    response_.keep_alive(false);
    beast::get_lowest_layer(stream_).expires_after(listener_->limits().request_time);
    http::async_write(stream_, response_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->Finish(ec);
    });
  }

  // Over TLS the reply ends with close_notify, so that a client reading
  // until the close knows it has it all; waiting for the client's own is
  // bounded by the reply's time limit.
  void Finish(beast::error_code written) {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      if (!written && !listener_->stopped()) {
        return stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->Close(); });
      }
    }
    Close();
  }

  Stream stream_;
  const std::shared_ptr<Listener> listener_;
  beast::flat_buffer buffer_;
  RequestReader reader_;
  const std::chrono::steady_clock::time_point deadline_;
  Response response_;
};

void Listener::Accept() {
  if (stopped_) return;
  // At the cap, accept nothing: further clients wait in the listen queue
  // until a connection ends, instead of being turned away.
  if (open_.size() >= limits_.connections) {
    accepting_ = false;
    return;
  }
  accepting_ = true;
  acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, asio::ip::tcp::socket socket) {
    self->accepting_ = false;
    if (self->stopped_) return;
    if (ec) return self->RetryAccept(ec);
    self->retry_wait_ = {};
    if (self->tls_) {
      std::make_shared<Session<TlsStream>>(TlsStream(beast::tcp_stream(std::move(socket)), *self->tls_), self)->Start();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), self)->Start();
    }
    self->Accept();
  });
}

void Listener::RetryAccept(const beast::error_code& failure) {
  using namespace std::chrono_literals;
  // One line for each run of failures, not one for each try.
  if (retry_wait_ == 0ms) {
    log_ << LogTime() << " - não foi possível aceitar uma conexão (" << failure.message()
         << "); tentando de novo a intervalos de até um segundo" << std::endl;
  }
  retry_wait_ = std::clamp(retry_wait_ * 2, 10ms, 1000ms);
  accepting_ = true;  // a connection that ends meanwhile must not start a second try
  retry_.expires_after(retry_wait_);
  retry_.async_wait([self = shared_from_this()](beast::error_code ec) {
    self->accepting_ = false;
    if (!ec) self->Accept();
  });
}

void Listener::Stop() {
  if (stopped_) return;
  stopped_ = true;
  beast::error_code ignored;
  retry_.cancel();
  acceptor_.close(ignored);
  // Closing does not end a connection at once: its handler still runs, sees
  // the listener stopped and lets go.
  const std::vector<Connection*> open(open_.begin(), open_.end());
  for (Connection* connection : open) connection->Close();
}

std::shared_ptr<asio::ssl::context> ServerTlsContext(const std::string& certificate_file, const std::string& key_file) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* const handle = context->native_handle();
  // A key behind a passphrase is refused, never asked for on the terminal.
  SSL_CTX_set_default_passwd_cb(handle, [](char*, int, int, void*) { return 0; });
  if (SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) != 1) {
    throw std::runtime_error("não foi possível exigir TLS 1.2: " + OpenSslReason());
  }
  if (SSL_CTX_use_certificate_chain_file(handle, certificate_file.c_str()) != 1) {
    throw std::runtime_error("não foi possível ler o certificado " + certificate_file + ": " + OpenSslReason());
  }
  if (SSL_CTX_use_PrivateKey_file(handle, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      throw std::runtime_error("a chave " + key_file + " não é a do certificado " + certificate_file);
    }
    throw std::runtime_error("não foi possível ler a chave privada " + key_file + ": " + OpenSslReason());
  }
  // Clients make a new session on every connection: issuing tickets for
  // resumption would only be wasted work.
  SSL_CTX_set_num_tickets(handle, 0);
  SSL_CTX_set_session_cache_mode(handle, SSL_SESS_CACHE_OFF);
  return context;
}

Server::Server(asio::io_context& io, const asio::ip::tcp::endpoint& where, Sandbox& sandbox, Limits limits,
               std::ostream& log, std::shared_ptr<asio::ssl::context> tls)
    : listener_(std::make_shared<Listener>(io, where, sandbox, limits, log, std::move(tls))) {
  listener_->Accept();
}

Server::~Server() { Stop(); }

asio::ip::tcp::endpoint Server::local_endpoint() const { return listener_->local_endpoint(); }

void Server::Stop() { listener_->Stop(); }

}  // namespace orlavent::sandbox
