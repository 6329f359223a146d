/*
 * Runs the API exchange over TLS against local servers and checks both ends of it. A test picks a
 * certificate and server behaviour through TlsServer::Options, points a Service at the server by
 * address or by name, and calls ApiPost or an action. The client's side is judged by the returned
 * body or the failure text, the server's side by the request, server name and handshake count it
 * recorded. ParseUrl, which needs no server, is checked here as well.
 */
#include <openssl/ssl.h>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "api/actions.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/exchange.hpp"
#include "api/url.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/scoped_env.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "tests/fixture/test_pki.hpp"
#include "tests/fixture/tls_server.hpp"
#include "tests/fixture/trusted_pki.hpp"

namespace orlavent {
namespace {

using namespace std::chrono_literals;
using testing::FailureOf;
using testing::ScopedEnv;
using testing::ServiceAt;
using testing::TestPki;
using testing::TlsServer;

// Every test here trusts the throwaway CA through SSL_CERT_FILE, the way an
// operator trusts a private CA.
class TlsExchange : public testing::TrustsTestPki<> {
 protected:
  // An empty reply keeps the default of TlsServer::Options, which the tests that pass none expect
  // to arrive as "<ok/>". Callers change the returned options before starting the server.
  static TlsServer::Options Serving(testing::CertificateFiles certificate, std::string reply = {}) {
    TlsServer::Options options{.certificate = std::move(certificate)};
    if (!reply.empty()) options.reply = std::move(reply);
    return options;
  }

  // The base URL with "localhost" for the host, looked up to 127.0.0.1
  // without asking the system.
  static Service ByName(const TlsServer& server) {
    Service service = ServiceAt("https://localhost:" + std::to_string(server.port()) + "/");
    service.lookup = [](const std::string&, std::uint16_t port) {
      return Endpoints{{boost::asio::ip::make_address("127.0.0.1"), port}};
    };
    return service;
  }
};

// The scheme is matched in any case, and a missing port becomes 443 or 80 by scheme. Peer() keeps
// the brackets of an IPv6 address, since "::1:443" would be ambiguous, while BareHost takes them
// off.
TEST(ParseUrl, TakesApartHttpsUrls) {
  const struct {
    const char* url;
    bool secure;
    const char* peer;
    const char* bare_host;
    const char* target;
  } cases[] = {
      {"https://api.exemplo.com.br/v1/sms/send", true, "api.exemplo.com.br:443", "api.exemplo.com.br", "/v1/sms/send"},
      {"HTTPS://api.exemplo.com.br:8443/p", true, "api.exemplo.com.br:8443", "api.exemplo.com.br", "/p"},
      {"https://[::1]/p", true, "[::1]:443", "::1", "/p"},
      {"http://[::1]:8080/p", false, "[::1]:8080", "::1", "/p"},
      {"http://127.0.0.1/p", false, "127.0.0.1:80", "127.0.0.1", "/p"},
  };
  for (const auto& c : cases) {
    const Url url = ParseUrl(c.url);
    EXPECT_EQ(url.secure, c.secure) << c.url;
    EXPECT_EQ(url.Peer(), c.peer) << c.url;
    EXPECT_EQ(BareHost(url.host), c.bare_host) << c.url;
    EXPECT_EQ(url.target, c.target) << c.url;
  }
}

TEST_F(TlsExchange, SendsTheHttpRequestBytesOverTls) {
  const struct {
    const char* name;
    bool ipv6;
    bool by_name;
    const char* host_header;
    const char* server_name;  // SNI: only for a name, never for an address
  } cases[] = {
      {"IPv4 address", false, false, "127.0.0.1", ""},
      {"IPv6 address", true, false, "[::1]", ""},
      {"host name", false, true, "localhost", "localhost"},
  };
  // Already form-encoded, with one escape per Windows-1252 byte: %E1 is "á" and %E3 is "ã". It
  // must reach the server unchanged.
  const std::string form_line = "texto=Ol%E1+Jo%E3o&format=xml&";
  for (const auto& c : cases) {
    // The length given is 11 but the body has 12 bytes, so the expected result below stops before
    // the final ">".
    TlsServer::Options options = Serving(pki().trusted, "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\n<ok>sim</ok>");
    options.ipv6 = c.ipv6;
    TlsServer server(options);
    // ByName has no path in its base URL while the other adds "v1/", which is why the expected
    // target differs.
    const Service service = c.by_name ? ByName(server) : ServiceAt(server.base_url() + "v1/");
    EXPECT_EQ(ApiPost(service, "sms/send", form_line), "<ok>sim</ok") << c.name;
    const std::string target = c.by_name ? "/sms/send" : "/v1/sms/send";
    EXPECT_EQ(server.last_request(), PostRequest(c.host_header, target, form_line)) << c.name;
    // PostRequest supplies the expected bytes above, so the start of the request is also spelled
    // out here. The prefix is 22 characters plus the target, which the cut at 24 plus the target
    // covers, and rfind from position 0 matches only at the very start.
    EXPECT_EQ(server.last_request().substr(0, 24 + target.size()).rfind("POST " + target + " HTTP/1.0\r\nHost: ", 0), 0u);
    EXPECT_EQ(server.last_server_name(), c.server_name) << c.name;
  }
}

// Each action's request, as the service receives it over https, is byte for
// byte the one it receives over http.
TEST_F(TlsExchange, EachActionSendsOverTlsWhatItSendsOverHttp) {
  // The token and the text hold characters that have a meaning of their own in a form ("+", "=",
  // "&"), besides a line break and accents, so a difference in escaping between the two transports
  // would show.
  const std::string token = Utf8ToCp1252("tok+/=ç");
  const std::string text = Utf8ToCp1252("Olá, João!\r\nàs 14h & até já");
  const struct {
    const char* name;
    std::string reply_body;
    std::function<std::string(const Service&)> run;  // what the action returns
  } cases[] = {
      {"token", "<oauth><access_token>abc</access_token></oauth>",
       [](const Service& s) { return RequestToken(s, "cliente", Utf8ToCp1252("segredo çã")).token; }},
      {"SMS", "<orlavent><msg>enviada</msg></orlavent>",
       [&](const Service& s) { return SendSms(s, token, text, "+5511", "+5521"); }},
      {"voice", "<orlavent><msg>enviada</msg></orlavent>",
       [&](const Service& s) { return SendVoice(s, token, text, "+5511", "+5521"); }},
      {"call", "<orlavent><msg>chamando</msg></orlavent>",
       [&](const Service& s) { return PlaceCall(s, token, "+5511", "+5521"); }},
  };
  for (const auto& c : cases) {
    const std::string reply = testing::HttpReply(c.reply_body);
    testing::ScriptedServer http({testing::Answer(reply)});
    TlsServer https(Serving(pki().trusted, reply));
    // The result over http is the expected value for the run over https; both servers give the
    // same reply.
    const std::string over_http = c.run(ServiceAt(http.base_url()));
    EXPECT_EQ(c.run(ServiceAt(https.base_url())), over_http) << c.name;
    EXPECT_EQ(https.last_request(), http.last_request()) << c.name;
    // Two requests could be equal and both wrong, so the Host line is pinned by itself. It carries
    // no port, without which the requests could not match: the two servers listen on different
    // ones.
    EXPECT_NE(https.last_request().find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << c.name;
  }
}

TEST_F(TlsExchange, TrustsACaFoundThroughSslCertDir) {
  TlsServer server(Serving(pki().trusted));
  // Takes away the file the fixture sets; otherwise the CA would be found there and the test would
  // pass without the directory being read.
  const ScopedEnv no_file("SSL_CERT_FILE", nullptr);
  const ScopedEnv dir("SSL_CERT_DIR", pki().ca_dir().c_str());
  EXPECT_EQ(ApiPost(ServiceAt(server.base_url()), "p", "f"), "<ok/>");
}

TEST_F(TlsExchange, RefusesEveryPeerItCannotVerify) {
  // Starts the reasons that come from checking the certificate. The last two rows lack it because
  // they fail earlier: plain http bytes do not parse as a TLS record, and a server limited to TLS
  // 1.1 rejects the client's offer with an alert.
  const std::string verify_failed = "certificate verify failed: ";
  const struct {
    const char* name;
    TlsServer::Options options;
    bool by_name;
    std::string reason;
  } cases[] = {
      {"expired", Serving(pki().expired), false, verify_failed + "certificate has expired"},
      {"another host, reached by address", Serving(pki().other_host), false, verify_failed + "IP address mismatch"},
      {"another host, reached by name", Serving(pki().other_host), true, verify_failed + "hostname mismatch"},
      // The name only as its Common Name, which browsers no longer read.
      {"no subjectAltName, the name as CN", Serving(pki().common_name_only), true, verify_failed + "hostname mismatch"},
      {"self-signed", Serving(pki().self_signed), false, verify_failed + "self-signed certificate"},
      {"unknown CA", Serving(pki().unknown_ca), false, verify_failed + "unable to get local issuer certificate"},
      {"plain http on the https port", {.mode = TlsServer::Mode::kPlainHttp}, false, "wrong version number"},
      {"only TLS 1.1", {.certificate = pki().trusted, .max_version = TLS1_1_VERSION}, false, "tlsv1 alert protocol version"},
  };
  for (const auto& c : cases) {
    TlsServer server(c.options);
    const Service service = c.by_name ? ByName(server) : ServiceAt(server.base_url());
    // The message names the host as the URL gives it, so "localhost" appears and not the address
    // it was looked up to.
    const std::string peer = (c.by_name ? "localhost:" : "127.0.0.1:") + std::to_string(server.port());
    EXPECT_EQ(FailureOf([&] { ApiPost(service, "p", "f"); }), "Falha na conexão segura com " + peer + "\n" + c.reason)
        << c.name;
    EXPECT_EQ(server.handshakes(), 0u) << c.name << ": no request may reach a peer that failed";
  }
}

// TLS 1.2 only with forward secrecy and authenticated encryption: a server
// that offers nothing else is refused in the handshake, before a request byte.
TEST_F(TlsExchange, TakesOnlyEcdheWithAeadUnderTls12) {
  const struct {
    const char* name;
    // Its key type has to suit the cipher: the ECDHE-ECDSA rows need the certificate with an EC
    // key and the others the RSA one. A mismatch would fail the handshake for a reason the row
    // does not mean to test.
    testing::CertificateFiles certificate;
    const char* ciphers;
    bool accepted;
  } cases[] = {
      {"RSA key exchange, CBC", pki().trusted_rsa, "AES128-SHA", false},
      {"ECDHE, but CBC", pki().trusted, "ECDHE-ECDSA-AES128-SHA", false},
      {"ECDHE with AES-GCM", pki().trusted, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE with AES-GCM, RSA", pki().trusted_rsa, "ECDHE-RSA-AES256-GCM-SHA384", true},
      {"ECDHE with ChaCha20-Poly1305", pki().trusted, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
  };
  for (const auto& c : cases) {
    TlsServer::Options options = Serving(c.certificate);
    // The refusals depend on the server not offering TLS 1.3 as well, whose suites are chosen
    // apart from this list.
    options.tls12_ciphers = c.ciphers;
    TlsServer server(options);
    // Gives either the returned body in quotes or the failure message, so accepted and refused
    // rows compare one string.
    const std::string outcome = testing::OutcomeOf([&] { return ApiPost(ServiceAt(server.base_url()), "p", "f"); });
    if (c.accepted) {
      EXPECT_EQ(outcome, "returned \"<ok/>\"") << c.name;
      EXPECT_EQ(server.handshakes(), 1u) << c.name;
    } else {
      // "sslv3" is part of OpenSSL's fixed name for this alert and does not mean that SSLv3 was
      // spoken.
      EXPECT_EQ(outcome, "Falha na conexão segura com 127.0.0.1:" + std::to_string(server.port()) +
                             "\nsslv3 alert handshake failure")
          << c.name;
      EXPECT_EQ(server.handshakes(), 0u) << c.name << ": no request may reach it";
    }
  }
}

// A host name is checked against the certificate's DNS names: there it
// passes; as the Common Name alone it does not (the table above).
TEST_F(TlsExchange, AHostNameInTheSubjectAltNameIsAccepted) {
  TlsServer server(Serving(pki().trusted));
  EXPECT_EQ(ApiPost(ByName(server), "p", "f"), "<ok/>");
}

TEST_F(TlsExchange, TheHandshakeCountsTowardTheConnectLimit) {
  TlsServer server({.mode = TlsServer::Mode::kStall});
  Service service = ServiceAt(server.base_url());
  // The TCP connection succeeds at once here, so only a limit that also spans the handshake can
  // end the wait.
  service.connect_limit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf([&] { ApiPost(service, "p", "f"); }),
            "Tempo esgotado na negociação segura com 127.0.0.1:" + std::to_string(server.port()));
  // Far above the 300 ms to allow for a slow machine, yet low enough to show that the wait was cut
  // short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // The abandoned handshake leaves nothing behind for the next exchange.
  TlsServer next(Serving(pki().trusted));
  EXPECT_EQ(ApiPost(ServiceAt(next.base_url()), "p", "f"), "<ok/>");
}

// A body read until the close is whole only when TLS says the close was
// meant (close_notify); one framed by its length or by chunks needs no such word.
TEST_F(TlsExchange, AReplyReadUntilTheCloseMustEndWithCloseNotify) {
  // %s stands for the peer, whose port is known only once the row's server is running.
  const std::string closed_early = "Falha ao receber a resposta de %s\nA conexão foi encerrada antes do fim da resposta";
  const struct {
    const char* name;
    std::string reply;
    bool close_notify;
    std::string outcome;  // returned "BODY", or the message of the failure
  } cases[] = {
      {"until close, with close_notify", "HTTP/1.0 200 OK\r\n\r\n<a>todo</a>", true, "returned \"<a>todo</a>\""},
      {"until close, cut without it", "HTTP/1.0 200 OK\r\n\r\n<a>todo</a>", false,
       "Falha ao receber a resposta de %s\nA conexão segura terminou sem o aviso de encerramento do TLS (close_notify): "
       "a resposta pode estar incompleta"},
      {"Content-Length, without it", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n<a/>", false, "returned \"<a/>\""},
      {"chunked, without it", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n<a\r\n2\r\n/>\r\n0\r\n\r\n", false,
       "returned \"<a/>\""},
      {"Content-Length, short, with close_notify", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n<a/>", true, closed_early},
      {"a redirection is judged as over http", "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n",
       true, "302 Found"},
  };
  // Framing decides before close_notify does: 4 bytes of a promised 9 fail even with the notice,
  // while the chunks "<a" and "/>" ended by the 0 chunk are complete without it.
  for (const auto& c : cases) {
    TlsServer::Options options = Serving(pki().trusted, c.reply);
    options.close_notify = c.close_notify;
    TlsServer server(options);
    std::string expected = c.outcome;
    // Rows that expect a body or a status line have no %s and stay as written.
    if (const auto at = expected.find("%s"); at != std::string::npos) {
      expected.replace(at, 2, "127.0.0.1:" + std::to_string(server.port()));
    }
    EXPECT_EQ(testing::OutcomeOf([&] { return ApiPost(ServiceAt(server.base_url()), "p", "f"); }), expected)
        << c.name;
  }
}

}  // namespace
}  // namespace orlavent
