#include "api/exchange.hpp"

#include <algorithm>
#include <climits>
#include <concepts>
#include <memory>
#include <optional>
#include <utility>

#include <openssl/ssl.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>

#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/exchange_record.hpp"
#include "api/masking.hpp"
#include "api/presenter.hpp"
#include "api/reply_reader.hpp"
#include "api/socket.hpp"
#include "api/url.hpp"
#ifdef _WIN32
#include "api/trust_store_windows.hpp"
#endif

namespace orlavent {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// TLS 1.2 suites with forward secrecy (ECDHE) and authenticated encryption
// only, as the common "intermediate" server profile allows; TLS 1.3's own
// suites all qualify and stay at OpenSSL's defaults.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// A TLS client context made for one exchange alone, so nothing (sessions, a
// loaded trust store) carries over to the next: TLS 1.2 or newer with the
// suites above, and the peer verified, with deliberately no switch to turn
// that off. The trust store is loaded by the handshake (see LoadTrustStore).
asio::ssl::context VerifyingContext(const std::string& peer) {
  asio::ssl::context context(asio::ssl::context::tls_client);
  error_code ec;
  context.set_verify_mode(asio::ssl::verify_peer, ec);
  SSL_CTX* const native = context.native_handle();
  if (!ec && (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
              SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1)) {
    ec = error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
  }
  if (ec) Fail("Falha na conexão segura com " + peer + "\n" + ec.message());
  return context;
}

// OpenSSL's default trust store: the certificate file and the directory of
// hashed certificates that SSL_CERT_FILE and SSL_CERT_DIR name, or the
// system's when they are unset. A file or directory that is missing trusts
// nothing, as with SSL_CTX_set_default_verify_paths, which does the same and
// also scans the whole directory on every call (a third lookup that finds
// nothing the hashed one does not). On Windows the system's store is
// Windows' own, and joins them.
void LoadTrustStore(SSL_CTX* context) {
  X509_STORE* const store = SSL_CTX_get_cert_store(context);
#ifdef _WIN32
  AddWindowsRoots(store);
#endif
  if (X509_LOOKUP* const file = X509_STORE_add_lookup(store, X509_LOOKUP_file())) {
    X509_LOOKUP_load_file(file, nullptr, X509_FILETYPE_DEFAULT);
  }
  if (X509_LOOKUP* const dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
    X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT);
  }
  ERR_clear_error();
}

// OpenSSL's reason for a failed handshake, with the verification error's own
// text when the certificate was what failed ("certificate has expired",
// "hostname mismatch", ...).
std::string HandshakeFailure(const error_code& ec, SSL* ssl) {
  std::string reason = ec.message();
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) reason += std::string(": ") + X509_verify_cert_error_string(verified);
  return reason;
}

// What a TLS call failed with, as Asio's TLS stream named it: OpenSSL's
// reason ("certificate verify failed"), the socket's own error, or a stream
// truncated for one that ended without close_notify.
error_code TlsFailure(int ssl_error, const Socket& socket) {
  const unsigned long queued = ERR_peek_error();
  if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return asio::ssl::error::stream_truncated;
  if (queued != 0) return {static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()};
  if (ssl_error == SSL_ERROR_SYSCALL && socket.BioError()) return socket.BioError();
  return asio::ssl::error::stream_truncated;
}

// The stream an exchange speaks over its connection: TCP itself, or TLS on it.
struct PlainStream {};
struct TlsStream {};

// A connection of its own, plain TCP or TLS over TCP, on a non-blocking
// socket: each step is one blocking call to the caller, whose waits are
// bounded by the step's deadline (see Socket).
template <class Stream>
class Connection {
 public:
  explicit Connection(std::string peer)
    requires std::same_as<Stream, PlainStream>
      : peer_(std::move(peer)) {}
  // `context` need not outlive the connection: the session holds its own reference.
  Connection(std::string peer, asio::ssl::context& context)
    requires std::same_as<Stream, TlsStream>
      : peer_(std::move(peer)), ssl_(SSL_new(context.native_handle()), &SSL_free) {
    if (!ssl_) Fail("Falha na conexão segura com " + peer_ + "\n" + TlsFailure(SSL_ERROR_SSL, socket_).message());
  }

  // Tries each address in turn, as long as the deadline allows; returns the
  // one it connected to.
  asio::ip::tcp::endpoint Connect(const Endpoints& endpoints, Clock::time_point deadline) {
    error_code ec = asio::error::not_found;
    for (const auto& endpoint : endpoints) {
      ec = socket_.Connect(endpoint, deadline);
      if (!ec) return endpoint;
      if (ec == asio::error::timed_out) Fail("Tempo esgotado ao conectar a " + peer_);
    }
    Fail("Não foi possível conectar a " + peer_ + "\n" + ec.message());
  }

  // The TLS handshake, with the host checked by OpenSSL itself: a name
  // against the certificate's DNS names only (and sent as SNI), never its
  // Common Name, as current browsers do; an address against its IP
  // addresses (and no SNI, which names only hosts).
  void Handshake(const std::string& host, Clock::time_point deadline)
    requires std::same_as<Stream, TlsStream>
  {
    SSL* const ssl = ssl_.get();
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    error_code not_numeric;
    asio::ip::make_address(host, not_numeric);
    const bool checked = not_numeric ? SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1
                                     : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    if (!checked) Fail("Falha na conexão segura com " + peer_ + "\nO nome do servidor não pode ser verificado");
    BIO* const bio = socket_.NewBio();
    if (bio == nullptr) Fail("Falha na conexão segura com " + peer_ + "\n" + TlsFailure(SSL_ERROR_SSL, socket_).message());
    SSL_set_bio(ssl, bio, bio);
    // The first call writes the ClientHello and stops where it would read:
    // the trust store loads while the server works on its answer, and is in
    // place before its certificate is read. Loaded before the connection
    // instead, an exchange took 1.4x libcurl's, which loads it at the same
    // point; read on at once, a quick server's certificate met an empty store.
    socket_.HoldBioReads(true);
    const error_code ec = Tls(deadline, [&] { return SSL_connect(ssl); }, [&] {
      LoadTrustStore(SSL_get_SSL_CTX(ssl));
      socket_.HoldBioReads(false);
    });
    if (ec == asio::error::timed_out) Fail("Tempo esgotado na negociação segura com " + peer_);
    if (ec) Fail("Falha na conexão segura com " + peer_ + "\n" + HandshakeFailure(ec, ssl));
  }

  // Writes the request. A server that refuses it before reading it whole
  // (a 413 while the body is still going out, as haproxy and squid answer)
  // closes, and the send breaks with a reset or a broken pipe: that error is
  // returned, since the answer may be waiting to be read. Every other
  // failure fails.
  error_code Send(std::string_view bytes, Clock::time_point deadline) {
    error_code ec;
    if constexpr (std::same_as<Stream, TlsStream>) {
      // Whole records: SSL_write returns once all of it is written.
      ec = Tls(deadline, [&] { return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())); });
    } else {
      ec = socket_.Send(bytes, deadline);
    }
    if (ec == asio::error::timed_out) Fail("Tempo esgotado enviando a requisição a " + peer_);
    if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe) return ec;
    if (ec) throw SendFailure(ec);
    return {};
  }

  Error SendFailure(const error_code& ec) const {
    return Error(Utf8ToCp1252("Falha ao enviar a requisição a " + peer_ + "\n" + ec.message()));
  }

  // Returns the number of bytes read, 0 once the server has closed (over
  // TLS: with a close_notify).
  std::size_t Receive(asio::mutable_buffer into, Clock::time_point deadline) {
    std::size_t received = 0;
    error_code ec;
    if constexpr (std::same_as<Stream, TlsStream>) {
      const int size = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
      int got = 0;
      ec = Tls(deadline, [&] { return got = SSL_read(ssl_.get(), into.data(), size); });
      received = ec ? 0 : static_cast<std::size_t>(got);
    } else {
      received = socket_.Receive(into.data(), into.size(), deadline, ec);
    }
    if (ec == asio::error::eof) return 0;
    // A TLS stream that ends without close_notify may have been cut by
    // anyone on the path: whatever came so far may not be the whole reply.
    if (ec == asio::ssl::error::stream_truncated) {
      Fail("Falha ao receber a resposta de " + peer_ +
           "\nA conexão segura terminou sem o aviso de encerramento do TLS (close_notify): a resposta pode estar "
           "incompleta");
    }
    if (ec == asio::error::timed_out) Fail("Tempo esgotado aguardando a resposta de " + peer_);
    if (ec) Fail("Falha ao receber a resposta de " + peer_ + "\n" + ec.message());
    return received;
  }

 private:
  // One OpenSSL call, its socket's reads and writes bounded by the deadline,
  // called again after stopping at a read held back (see Handshake), with
  // `held` run first, which must release it. A close with close_notify is eof.
  template <class Call, class Held = void (*)()>
  error_code Tls(Clock::time_point deadline, Call call, Held held = [] {}) {
    socket_.SetBioDeadline(deadline);
    for (;;) {
      ERR_clear_error();
      const int result = call();
      if (result > 0) return {};
      const int ssl_error = SSL_get_error(ssl_.get(), result);
      if (ssl_error == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
      if (ssl_error != SSL_ERROR_WANT_READ || !socket_.BioReadsHeld()) return TlsFailure(ssl_error, socket_);
      held();
    }
  }

  std::string peer_;
  Socket socket_;
  // Freed before the socket closes; it frees the BIO over the socket too.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, &SSL_free};
};

// "ip:port", "[v6]:port".
std::string AddressText(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string ip = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return ip + ":" + std::to_string(endpoint.port());
}

// The addresses a connection may have tried, for the record of one that failed.
std::string AddressesText(const Endpoints& endpoints) {
  std::string text;
  for (const auto& endpoint : endpoints) text.append(text.empty() ? "" : ", ").append(AddressText(endpoint));
  return text;
}

// Where the reading of the reply had got to.
ExchangeStep ReadingStep(const ReplyReader& reply) {
  if (!reply.StatusLineRead()) return ExchangeStep::kStatusLine;
  return reply.HeaderRead() ? ExchangeStep::kBody : ExchangeStep::kHeaders;
}

// What came of the reply, for the record: its head, and the start of its
// body, on a success too (the command line's --detalhes shows it).
void RecordReply(ExchangeRecord& record, const ReplyReader& reply) {
  record.SetHead(reply.Head());
  if (const auto length = reply.ContentLength()) record.SetContentLength(*length);
  record.CaptureBody(reply.BodySoFar());
}

// The failure of an exchange, built here once: what went wrong (the
// client's sentence, or the verdict of the reply's status line) and the
// record as far as the exchange went.
[[noreturn]] void FailWith(Report report, const ExchangeRecord& record) {
  report.record = record;
  throw Error(std::move(report));
}

// A send the server broke off: its refusal, read since, when one came, with
// the broken send in the record; else the send's own failure.
[[noreturn]] void FailAfterBrokenSend(const Error& send_failure, const ReplyReader& reply, ExchangeRecord& record) {
  RecordReply(record, reply);
  if (!reply.Refusal().empty()) FailWith(reply.RefusalReport(), record);
  FailWith(send_failure.report(), record);
}

// The exchange, step by step as the protocol goes, on either kind of stream,
// each step stamped in the record.
template <class Stream>
std::string Exchange(Connection<Stream>& connection, const Service& service, const Url& url, std::string_view request,
                     ExchangeRecord& record) {
  ExchangeStep step = ExchangeStep::kLookup;
  ReplyReader reply(url.Peer());
  std::optional<Clock::time_point> refusal_deadline;
  Clock::time_point deadline;  // of the reading under way
  std::optional<Error> broken_send;  // the failure of a send the server broke off
  try {
    const auto connect_deadline = Clock::now() + service.connect_limit;
    const Endpoints endpoints = ResolveBefore(service.lookup, url.host, url.port, connect_deadline);
    step = ExchangeStep::kConnect;
    record.SetAddress(AddressesText(endpoints));
    record.SetAddress(AddressText(connection.Connect(endpoints, connect_deadline)));
    record.Connected();
    if constexpr (std::same_as<Stream, TlsStream>) {
      step = ExchangeStep::kHandshake;
      connection.Handshake(BareHost(url.host), connect_deadline);
      record.HandshakeDone();
    }

    step = ExchangeStep::kSend;
    const auto reply_deadline = Clock::now() + service.reply_limit;
    deadline = reply_deadline;
    if (const error_code broken = connection.Send(request, reply_deadline)) {
      // Read on, as for a refused reply, for the refusal the server may have
      // sent before it closed; the failure is the send's unless one came.
      broken_send = connection.SendFailure(broken);
      record.Stopped(ExchangeStep::kSend, broken_send->what());
      deadline = std::min(reply_deadline, Clock::now() + service.refusal_read_limit);
    } else {
      record.Sent();
    }

    step = ExchangeStep::kStatusLine;
    while (!reply.Done()) {
      const std::size_t received = connection.Receive(reply.Prepare(), deadline);
      if (received == 0) {
        reply.CommitEof();
      } else {
        reply.Commit(received);
      }
      if (step == ExchangeStep::kStatusLine && reply.StatusLineRead()) {
        step = ExchangeStep::kHeaders;
        record.StatusLineReceived();
      }
      if (!refusal_deadline && !reply.Refusal().empty()) {
        // A refused reply is read on only for the record; a server that stalls
        // after its status line must not hold the failure back.
        refusal_deadline = record.StatusLineAt() + service.refusal_read_limit;
        deadline = std::min(deadline, *refusal_deadline);
      }
    }
  } catch (const Error& e) {
    if (broken_send) FailAfterBrokenSend(*broken_send, reply, record);
    if (step >= ExchangeStep::kStatusLine) step = ReadingStep(reply);
    std::string reason = e.what();
    if (deadline == refusal_deadline && Clock::now() >= deadline) {
      reason = Utf8ToCp1252("Leitura encerrada: uma resposta recusada é lida por no máximo ") +
               presented::Duration(service.refusal_read_limit) + Utf8ToCp1252(" após a linha de status");
    }
    record.Stopped(step, std::move(reason));
    RecordReply(record, reply);
    // The failure the status line gave stands, however its reading ended.
    if (!reply.Refusal().empty()) FailWith(reply.RefusalReport(), record);
    FailWith(e.report(), record);
  }
  // Not all of the request went out: whatever came back, it was not the
  // answer to this request.
  if (broken_send) FailAfterBrokenSend(*broken_send, reply, record);
  record.Finished();
  RecordReply(record, reply);
  if (!reply.Refusal().empty()) FailWith(reply.RefusalReport(), record);
  // The connection closes as it goes out of scope, on this path and on every failure.
  return reply.TakeBody();
}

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
  ExchangeRecord record;
  return ApiPost(service, operation_path, form_line, record);
}

std::string ApiPost(const Service& service, std::string_view operation_path, std::string_view form_line,
                    ExchangeRecord& record) {
  record.Restart();
  record.SetSecrets(Secrets::OfForm(form_line));
  try {
    const Url url = ParseUrl(service.base_url + std::string(operation_path));
    const std::string request = PostRequest(url.host, url.target, form_line);
    record.SetRequest(request);
    if (!url.secure) {
      Connection<PlainStream> connection(url.Peer());
      return Exchange(connection, service, url, request, record);
    }
    asio::ssl::context context = VerifyingContext(url.Peer());
    Connection<TlsStream> connection(url.Peer(), context);
    return Exchange(connection, service, url, request, record);
  } catch (const Error& e) {
    if (e.report().record) throw;
    // Failures before the connection was tried: the address, the TLS set-up.
    record.Stopped(ExchangeStep::kPrepare, e.what());
    FailWith(e.report(), record);
  }
}

}  // namespace orlavent
