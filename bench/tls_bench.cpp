// One small https exchange, each time with a new connection, a new TLS
// context and full verification, beside a floor that does only that with
// OpenSSL's blocking calls and libcurl doing the same with a new handle; and
// today's http exchange in the same table. All against loopback servers in
// this process, in one run; prints the medians and the ratios.
#include <arpa/inet.h>
#include <fcntl.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "api/charset.hpp"
#include "api/exchange.hpp"
#include "api/form_line.hpp"
#include "bench/curl_peer.hpp"
#include "bench/loopback_server.hpp"
#include "bench/table_run.hpp"
#include "tests/fixture/test_pki.hpp"
#include "tests/fixture/tls_server.hpp"

namespace {

using orlavent::bench::LoopbackServer;
using orlavent::testing::TestPki;
using orlavent::testing::TlsServer;

// An SMS in accented Portuguese, as the window sends it: Windows-1252, encoded.
const std::string kForm = orlavent::FormLine(
    {{"access_token", "0123456789abcdef0123456789abcdef"},
     {"texto", orlavent::Utf8ToCp1252("Olá, João! Sua consulta está confirmada para amanhã às 14h30. Não responda.")},
     {"tipo", "texto"},
     {"origem", "+551130000000"},
     {"destino", "+5521999990000"}});

// What the service answers: a small XML reply in Windows-1252.
const std::string kBody = orlavent::Utf8ToCp1252(
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><orlavent><msg>Mensagem enviada com sucesso à fila de "
    "envio: código 4711, destinatário +5521999990000, situação aguardando operadora.</msg></orlavent>");
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                           std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

struct Setting {
  TestPki pki;
  std::string bundle;  // the system's trust store with the test CA added, as an operator would add a private CA
  std::unique_ptr<TlsServer> https;
  std::unique_ptr<LoopbackServer> http;

  Setting() {
    bundle = std::filesystem::path(pki.ca_file()).parent_path() / "bundle.pem";
    std::ofstream out(bundle);
    std::ifstream system("/etc/ssl/certs/ca-certificates.crt");
    out << system.rdbuf() << std::ifstream(pki.ca_file()).rdbuf();
    https = std::make_unique<TlsServer>(TlsServer::Options{.certificate = pki.trusted, .reply = kReply});
    http = std::make_unique<LoopbackServer>(kReply);
  }
};

Setting& TheSetting() {
  static Setting setting;
  return setting;
}

const std::string& TrustFile(const std::string& trust) {
  return trust == "bundle" ? TheSetting().bundle : TheSetting().pki.ca_file();
}

std::string UrlOf(const std::string& scheme) {
  return scheme == "https" ? TheSetting().https->base_url() : TheSetting().http->base_url();
}

void Ours(benchmark::State& state, std::string scheme, std::string trust) {
  // Where OpenSSL's default paths look, as the README tells an operator.
  ::setenv("SSL_CERT_FILE", TrustFile(trust).c_str(), 1);
  const orlavent::Service service{.base_url = UrlOf(scheme)};
  for (auto _ : state) benchmark::DoNotOptimize(orlavent::ApiPost(service, "sms/send", kForm));
}

int ConnectedSocket(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  return fd;
}

// Only what the exchange must do: a new context that verifies the peer's
// chain and address against the same trust store, loaded (its file, and its
// hashed directory for lookups) while the server answers the ClientHello; the
// handshake, the same request bytes, the reply read until the close. Blocking
// calls, no deadlines, no messages.
void Floor(benchmark::State& state, std::string scheme, std::string trust) {
  const std::string& ca_file = TrustFile(trust);
  const std::string request = orlavent::PostRequest("127.0.0.1", "/sms/send", kForm);
  const std::uint16_t port = scheme == "https" ? TheSetting().https->port() : TheSetting().http->port();
  char chunk[16 * 1024];
  for (auto _ : state) {
    std::string reply;
    const int fd = ConnectedSocket(port);
    if (scheme == "http") {
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<std::size_t>(n));
    } else {
      SSL_CTX* context = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
      SSL* ssl = SSL_new(context);
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
      // The ClientHello goes out on the socket while reads come from an empty
      // memory BIO, so the first call stops there; the store loads while the
      // server answers; then the socket is read and the rest blocks. (Read
      // from the socket at once, a quick server's certificate met the store
      // still empty.)
      BIO* const nothing_yet = BIO_new(BIO_s_mem());
      BIO_set_mem_eof_return(nothing_yet, -1);
      SSL_set_wfd(ssl, fd);
      SSL_set0_rbio(ssl, nothing_yet);
      SSL_connect(ssl);
      SSL_CTX_load_verify_locations(context, ca_file.c_str(), X509_get_default_cert_dir());
      SSL_set_rfd(ssl, fd);
      if (SSL_connect(ssl) != 1 || SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0) {
        state.SkipWithError("floor handshake failed");
      }
      for (int n; (n = SSL_read(ssl, chunk, sizeof chunk)) > 0;) reply.append(chunk, static_cast<std::size_t>(n));
      SSL_free(ssl);
      SSL_CTX_free(context);
    }
    ::close(fd);
    benchmark::DoNotOptimize(reply);
  }
}

// A new easy handle per exchange, as its users write it: HTTP/1.0, the same
// headers, verification of the chain and the host on (libcurl's defaults),
// the private CA given as its CA file.
void Curl(benchmark::State& state, std::string scheme, std::string trust) {
  const std::string url = UrlOf(scheme) + "sms/send";
  const std::string& ca_file = TrustFile(trust);
  const std::string body = kForm + "\r\n";
  for (auto _ : state) {
    std::string reply;
    if (!orlavent::bench::CurlPost(url, body, reply, ca_file)) state.SkipWithError("curl failed");
    benchmark::DoNotOptimize(reply);
  }
}

const struct Case {
  const char* name;
  const char* scheme;
  const char* trust;  // "ca": the private CA alone; "bundle": the system's store plus the CA
} kCases[] = {
    {"https 0.2 KiB, private CA file", "https", "ca"},
    {"https 0.2 KiB, system store + CA", "https", "bundle"},
    {"http 0.2 KiB (today's exchange)", "http", "ca"},
};

// Keeps the median of each run and prints them by case and peer.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || !orlavent::bench::IsTheFigure(run)) continue;
      const auto [row, who] = orlavent::bench::CellOf(run);
      rows_[row][who] = run.GetAdjustedRealTime();
    }
  }

  void PrintTable() {
    std::printf("\n| case | ours (us) | floor (us) | curl (us) | ours/floor | ours/curl |\n|---|---|---|---|---|---|\n");
    for (const Case& c : kCases) {
      auto& row = rows_[c.name];
      std::printf("| %s | %.1f | %.1f | %.1f | %.2f | %.2f |\n", c.name, row["ours"], row["floor"], row["curl"],
                  row["ours"] / row["floor"], row["ours"] / row["curl"]);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  TheSetting();
  for (const Case& c : kCases) {
    const std::string name = c.name;
    using Peer = void (*)(benchmark::State&, std::string, std::string);
    const std::pair<const char*, Peer> peers[] = {{"ours", Ours}, {"floor", Floor}, {"curl", Curl}};
    for (const auto& [who, run] : peers) {
      benchmark::RegisterBenchmark((name + "|" + who).c_str(), run, c.scheme, c.trust)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
