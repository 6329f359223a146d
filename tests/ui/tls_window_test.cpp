// Every way an https peer can fail before a single request byte reaches it,
// as the operator meets it: through each of the window's buttons, the exact
// message, and every field as it was.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/fixture/recording_boxes.hpp"
#include "tests/fixture/row_name.hpp"
#include "tests/fixture/test_pki.hpp"
#include "tests/fixture/tls_server.hpp"
#include "tests/fixture/trusted_pki.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

using namespace std::chrono_literals;
using orlavent::testing::CertificateFiles;
using orlavent::testing::Child;
using orlavent::testing::ClickAndWait;
using orlavent::testing::RecordingBoxes;
using orlavent::testing::TestPki;
using orlavent::testing::TlsServer;

struct HandshakeFault {
  const char* name;
  // A pointer to a member, because the table is built without a PKI at hand; the test applies it
  // to the fixture's pki() to pick this row's certificate.
  CertificateFiles TestPki::*certificate;  // nullptr: the server has none
  TlsServer::Mode mode;
  std::string message;  // %p stands for 127.0.0.1:PORT
  // Short only for the row about running out of time.
  std::chrono::milliseconds connect_limit = 20s;
};

const std::string kFailed = "Falha na conexão segura com %p\n";
// After this prefix come the TLS library's own words, so a library that phrases its reasons
// differently breaks these rows.
const std::string kVerify = kFailed + "certificate verify failed: ";

const std::vector<HandshakeFault>& Faults() {
  using Mode = TlsServer::Mode;
  static const std::vector<HandshakeFault> faults = {
      {"expired", &TestPki::expired, Mode::kTls, kVerify + "certificate has expired"},
      {"another host", &TestPki::other_host, Mode::kTls, kVerify + "IP address mismatch"},
      {"self_signed", &TestPki::self_signed, Mode::kTls, kVerify + "self-signed certificate"},
      {"unknown CA", &TestPki::unknown_ca, Mode::kTls, kVerify + "unable to get local issuer certificate"},
      {"plain http on the https port", nullptr, Mode::kPlainHttp, kFailed + "wrong version number"},
      {"stall in the handshake", nullptr, Mode::kStall, "Tempo esgotado na negociação segura com %p", 500ms},
  };
  return faults;
}

class HandshakeFaults : public orlavent::testing::TrustsTestPki<::testing::TestWithParam<std::size_t>> {};

TEST_P(HandshakeFaults, TheOperatorReadsWhyAndLosesNothing) {
  const HandshakeFault& fault = Faults()[GetParam()];
  TlsServer::Options options{.mode = fault.mode};
  if (fault.certificate) options.certificate = pki().*fault.certificate;
  TlsServer server(options);
  RecordingBoxes boxes;
  TForm1 form(orlavent::Service{.base_url = server.base_url(), .connect_limit = fault.connect_limit, .reply_limit = 20s},
              boxes);
  form.show();
  for (QLineEdit* edit : form.findChildren<QLineEdit*>()) edit->setText("valor de " + edit->objectName() + " à");
  Child<QPlainTextEdit>(form, "sms").setPlainText("Olá,\nmundo");
  const auto texts = [&] { return orlavent::testing::FieldTexts(form); };
  const auto before = texts();

  QString expected = QString::fromStdString(fault.message);
  expected.replace("%p", QString("127.0.0.1:%1").arg(server.port()));
  const char* const buttons[] = {"request_token", "enviar_sms", "enviar_voz", "chamar"};
  for (const char* button : buttons) ClickAndWait(form, button);
  EXPECT_EQ(boxes.errors, std::vector<QString>(std::size(buttons), orlavent::testing::WithBoxPeriod(expected)));
  EXPECT_TRUE(boxes.information.empty());
  EXPECT_EQ(texts(), before);
  EXPECT_EQ(server.handshakes(), 0u) << "no request reaches a peer that failed";
}

INSTANTIATE_TEST_SUITE_P(Rows, HandshakeFaults, ::testing::Range<std::size_t>(0, Faults().size()),
                         [](const auto& info) { return orlavent::testing::RowName(Faults()[info.param].name); });

}  // namespace
