// The sandbox serving https: the client's actions over it, its refusal of
// TLS files it cannot use, and its limits holding for the handshake too.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QLineEdit>
#include <QProcess>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/actions.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "sandbox/server.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/raw_client.hpp"
#include "tests/fixture/recording_boxes.hpp"
#include "tests/fixture/sandbox_process.hpp"
#include "tests/fixture/test_pki.hpp"
#include "tests/fixture/trusted_pki.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

using namespace std::chrono_literals;
using orlavent::Service;
using orlavent::testing::Child;
using orlavent::testing::ClickAndWait;
using orlavent::testing::FailureOf;
using orlavent::testing::RawClient;
using orlavent::testing::RecordingBoxes;
using orlavent::testing::SandboxProcess;
using orlavent::testing::TestPki;
namespace asio = boost::asio;

// The key in `from`, written to `to` encrypted under a passphrase.
std::string LockedCopyOfKey(const std::string& from, const std::string& to) {
  // A unique_ptr does not call its deleter on null, so a file that fails to open needs no branch
  // of its own here; the check below reports it.
  const std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(from.c_str(), "r"), std::fclose);
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      in ? PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  const std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(to.c_str(), "w"), std::fclose);
  // With no callback given, OpenSSL takes the last argument as the passphrase itself, a
  // zero-terminated string. It is an array because that parameter is not const.
  char passphrase[] = "segredo";
  EXPECT_TRUE(key && out &&
              PEM_write_PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr, passphrase) == 1);
  // The output file is closed, and so flushed, as the function returns, before the caller passes
  // its path to the sandbox.
  return to;
}

class SandboxOverHttps : public orlavent::testing::TrustsTestPki<> {};

// The sandbox's server in this process, serving https with the trusted
// certificate on its own thread, under the given limits.
class InProcessHttps {
 public:
  // Port 0 lets the system choose a free port, which port() reads back. The loop runs for 30 s at
  // most, so the thread ends even if a test gets stuck.
  InProcessHttps(const TestPki& pki, orlavent::sandbox::Limits limits)
      : server_(io_, {asio::ip::make_address("127.0.0.1"), 0}, sandbox_, limits, log_,
                orlavent::sandbox::ServerTlsContext(pki.trusted.cert, pki.trusted.key)),
        serving_([this] { io_.run_for(30s); }) {}
  // The loop is stopped first so that the join returns at once instead of after the 30 s. The join
  // must come before the members go, since the thread uses them and destroying a joinable
  // std::thread terminates the program.
  ~InProcessHttps() {
    io_.stop();
    serving_.join();
  }
  InProcessHttps(const InProcessHttps&) = delete;
  InProcessHttps& operator=(const InProcessHttps&) = delete;

  std::uint16_t port() const { return server_.local_endpoint().port(); }
  Service ServiceFor(std::chrono::milliseconds connect_limit = 10s) const {
    return Service{.base_url = "https://127.0.0.1:" + std::to_string(port()) + "/", .connect_limit = connect_limit};
  }

 private:
  // The order of the members matters: the server is built from io_, sandbox_ and log_, and the
  // thread comes last so that it starts running only when everything it uses exists.
  asio::io_context io_;
  orlavent::sandbox::Sandbox sandbox_{orlavent::sandbox::Credentials{}};
  std::ostringstream log_;
  orlavent::sandbox::Server server_;
  std::thread serving_;
};

TEST_F(SandboxOverHttps, TheFourActionsEndToEnd) {
  SandboxProcess sandbox({"--tls-cert", pki().trusted.cert, "--tls-key", pki().trusted.key});
  ASSERT_EQ(sandbox.base_url().rfind("https://127.0.0.1:", 0), 0u) << sandbox.output();
  const Service service{.base_url = sandbox.base_url()};
  const auto token = orlavent::RequestToken(service, "demo", "demo");
  // The text shown to the operator is the fixed prefix followed by the very token returned apart.
  EXPECT_EQ(token.information, std::string(orlavent::kTokenPrefix) + token.token);
  EXPECT_EQ(token.token.size(), 48u);
  // The client takes and returns Windows-1252 text, so the accented message is converted on the
  // way in and the reply on the way out.
  EXPECT_EQ(orlavent::Cp1252ToUtf8(orlavent::SendSms(service, token.token, orlavent::Utf8ToCp1252("Olá, João"),
                                                     "+5511 3000-0000", "+5521999990000")),
            "Mensagem enviada como SMS de +5511 3000-0000 para +5521999990000.");
  EXPECT_EQ(orlavent::SendVoice(service, token.token, "Oi", "1130000000", "21999990000"),
            "Mensagem de voz enviada de 1130000000 para 21999990000.");
  EXPECT_EQ(orlavent::PlaceCall(service, token.token, "1130000000", "21999990000"),
            "Chamada realizada de 1130000000 para 21999990000.");
  EXPECT_EQ(FailureOf([&] { orlavent::RequestToken(service, "demo", "errado"); }), "401 Unauthorized");
  // Logged as over http.
  EXPECT_TRUE(sandbox.WaitForOutput(" POST /request_token 401\n", 5s)) << sandbox.output();

  // Stopped with a connection still in its handshake, it ends cleanly.
  RawClient in_handshake(sandbox.port());
  // The length is given because the bytes include a zero: built from the literal alone, the string
  // would end after 4 bytes. The client outlives the Stop below, so the connection is still open
  // when the sandbox is told to end.
  in_handshake.Send(std::string("\x16\x03\x01\x02\x00\x01", 6));
  EXPECT_EQ(sandbox.Stop(), 0) << sandbox.output();
}

TEST_F(SandboxOverHttps, TheOperatorsFlowInTheWindow) {
  SandboxProcess sandbox({"--tls-cert", pki().trusted.cert, "--tls-key", pki().trusted.key});
  RecordingBoxes boxes;
  TForm1 form(Service{.base_url = sandbox.base_url()}, boxes);
  form.show();
  // Sets the text directly, without key events.
  const auto type = [&](const char* name, const QString& text) { Child<QLineEdit>(form, name).setText(text); };
  type("client_id", "demo");
  type("client_secret", "demo");
  ClickAndWait(form, "request_token");
  // The login fills this field, and the later actions need the token in it, so the login has to
  // finish before any of them is clicked.
  const QString token = Child<QLineEdit>(form, "access_token").text();
  EXPECT_EQ(token.size(), 48);
  type("de_sms", "1130000000");
  type("para_sms", "21999990000");
  type("origem", "1130000000");
  type("destino", "21999990000");
  for (const char* button : {"enviar_sms", "enviar_voz", "chamar"}) ClickAndWait(form, button);
  // Compares the whole list, so an extra box, a missing one or a different order fails as well.
  EXPECT_EQ(boxes.information,
            (std::vector<QString>{"Login realizado com sucesso, seu access_token e: " + token,
                                  "Mensagem enviada como SMS de 1130000000 para 21999990000.",
                                  "Mensagem de voz enviada de 1130000000 para 21999990000.",
                                  "Chamada realizada de 1130000000 para 21999990000."}));
  EXPECT_TRUE(boxes.errors.empty());
}

TEST_F(SandboxOverHttps, RefusesToStartWithTlsFilesItCannotUse) {
  const std::string missing = pki().ca_dir() + "/nada.pem";
  // The locked copy goes beside the CA file and holds the same key that matches the trusted
  // certificate, so the passphrase is the only reason left to refuse it.
  const std::string locked =
      LockedCopyOfKey(pki().trusted.key, std::filesystem::path(pki().ca_file()).replace_filename("com-senha.key"));
  // Messages that end in ": " leave out the reason that follows, which is not compared.
  const struct {
    const char* name;
    QStringList arguments;
    std::string message;
  } cases[] = {
      {"certificate without key", {"--tls-cert", QString::fromStdString(pki().trusted.cert)},
       "--tls-cert e --tls-key vêm juntos"},
      {"missing certificate",
       {"--tls-cert", QString::fromStdString(missing), "--tls-key", QString::fromStdString(pki().trusted.key)},
       "não foi possível ler o certificado " + missing + ": No such file or directory"},
      {"key for another certificate",
       {"--tls-cert", QString::fromStdString(pki().trusted.cert), "--tls-key",
        QString::fromStdString(pki().other_host.key)},
       "a chave " + pki().other_host.key + " não é a do certificado " + pki().trusted.cert},
      {"certificate given as key",
       {"--tls-cert", QString::fromStdString(pki().trusted.cert), "--tls-key",
        QString::fromStdString(pki().trusted.cert)},
       "não foi possível ler a chave privada " + pki().trusted.cert + ": "},
      {"key behind a passphrase, never asked for",
       {"--tls-cert", QString::fromStdString(pki().trusted.cert), "--tls-key", QString::fromStdString(locked)},
       "não foi possível ler a chave privada " + locked + ": "},
  };
  for (const auto& c : cases) {
    QProcess sandbox;
    sandbox.start(ORLAVENT_SANDBOX_PATH, QStringList{"--port", "0"} + c.arguments);
    // OpenSSL by default asks for a passphrase on the terminal. A sandbox that stopped to ask
    // would not finish by itself, and this wait would fail after 20 s.
    ASSERT_TRUE(sandbox.waitForFinished(20000)) << c.name;
    const std::string errors = sandbox.readAllStandardError().toStdString();
    // A refusal has its own status, 2, unlike the 0 of a sandbox that was stopped.
    EXPECT_EQ(sandbox.exitCode(), 2) << c.name;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.name << ": " << errors;
    // The greeting must be absent from standard output: a sandbox that cannot use its files must
    // not announce itself as serving.
    EXPECT_EQ(sandbox.readAllStandardOutput().toStdString().find("Sandbox do API"), std::string::npos) << c.name;
  }
}

TEST_F(SandboxOverHttps, TheHandshakeCountsTowardTheTimeLimits) {
  // Long enough for a whole exchange's handshake under valgrind, and well
  // short of the idle cut (5 s) and of the raw client's own wait (5 s).
  InProcessHttps server(pki(), {.request_time = 1500ms});
  // The two cases differ in whether the handshake has begun: a limit that started only at the
  // first byte would miss the silent client. The second string carries its length, 11, because it
  // contains zero bytes.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"says nothing", ""},
      {"half a ClientHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03", 11)},
  };
  for (const auto& c : cases) {
    RawClient client(server.port());
    client.Send(c.bytes);
    const auto start = std::chrono::steady_clock::now();
    // An empty result alone proves little, since the raw client also gives up by itself after 5 s.
    // The elapsed time below 4 s shows that the 1.5 s limit closed the connection, and not that
    // wait or the idle cut.
    EXPECT_EQ(client.Receive(), "") << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.name;
  }
  // A real exchange fits in the same limit, and the connections cut before it have not stopped the
  // server.
  EXPECT_EQ(orlavent::RequestToken(server.ServiceFor(), "demo", "demo").token.size(), 48u);
}

// With a single slot allowed, one silent client is enough to show whether a connection counts
// before its handshake is done.
TEST_F(SandboxOverHttps, AConnectionInItsHandshakeHoldsASlot) {
  InProcessHttps server(pki(), {.connections = 1});
  const std::string peer = "127.0.0.1:" + std::to_string(server.port());
  {
    // Sends nothing and so keeps the slot. The client's 500 ms run out well before the 5 s idle
    // cut could free it, and since the kernel completes the TCP connection, the failure is
    // reported in the TLS negotiation and not in connecting.
    RawClient silent(server.port());
    // Accepted by the kernel, but not by the sandbox until the slot frees.
    EXPECT_EQ(FailureOf([&] { orlavent::RequestToken(server.ServiceFor(500ms), "demo", "demo"); }),
              "Tempo esgotado na negociação segura com " + peer);
  }
  // The silent client was closed at the end of the block. The usual 10 s limit leaves the server
  // time to notice that and take this connection.
  EXPECT_EQ(orlavent::RequestToken(server.ServiceFor(), "demo", "demo").token.size(), 48u);
}

TEST_F(SandboxOverHttps, PlainHttpOnTheHttpsPortGetsNoReply) {
  InProcessHttps server(pki(), {});
  RawClient client(server.port());
  // A complete and valid request, with a body of exactly 36 bytes as declared, so only the missing
  // TLS can be the reason for getting no HTTP reply.
  client.Send("POST /request_token HTTP/1.0\r\nContent-Length: 36\r\n\r\nclient_id=demo&client_secret=demo&\r\n");
  // Looks for an HTTP status line instead of asking for silence, because a TLS server may send an
  // alert before it closes.
  EXPECT_EQ(client.Receive().find("HTTP/"), std::string::npos);
  // The failed handshake must end only its own connection: the same server still completes a login
  // over https.
  EXPECT_EQ(orlavent::RequestToken(server.ServiceFor(), "demo", "demo").token.size(), 48u);
}

}  // namespace
