// One row per way a server can misbehave: the exact message the operator
// then reads, and a window whose every field is as it was.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "api/bounds.hpp"
#include "tests/fixture/recording_boxes.hpp"
#include "tests/fixture/row_name.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "tests/fixture/system_text.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

using namespace std::chrono_literals;
using orlavent::testing::ClickAndWait;
using orlavent::testing::RecordingBoxes;
using orlavent::testing::ScriptedServer;
using orlavent::testing::SystemText;
using Send = ScriptedServer::Send;

// Ends after the status line, so each row adds its own header fields and the blank line that
// closes them; a row without that blank line is a reply cut inside its headers.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kClosed = "Falha ao receber a resposta de %p\nA conexão foi encerrada antes do fim da resposta";
const std::string kTimeOut = "Tempo esgotado aguardando a resposta de %p";
const std::string kInvalid = "Resposta HTTP inválida de %p\n";
const std::string kTooLarge = "A resposta de %p excede o limite de 1 MiB";
constexpr std::size_t kOverLimit = orlavent::kReplyBodyBound + 1;
const std::string kChunkedHead = kOk + "Transfer-Encoding: chunked\r\n\r\n";
const std::string kLongChunkLine = kInvalid + "A linha de tamanho de um bloco excede o limite de 4 KiB";
// Far more than any bound of the reader: to the client, a stream that never ends.
constexpr std::size_t kEndless = std::size_t{16} << 20;

// Sends the body in 4096-byte chunks, the size line being hexadecimal (1000 is 0x1000), and rounds
// up to whole chunks: for 1048577 bytes the loop runs 257 times and the body holds 1052672. The
// size line and the length of the filler have to change together, or the reply becomes a framing
// fault instead of an oversized body.
std::string Chunked(std::size_t size) {
  std::string reply = kChunkedHead;
  const std::string chunk = "1000\r\n" + std::string(0x1000, 'x') + "\r\n";
  for (std::size_t sent = 0; sent < size; sent += 0x1000) reply += chunk;
  return reply + "0\r\n\r\n";
}

struct Fault {
  const char* name;
  ScriptedServer::Reply reply;
  std::string message;  // %p stands for 127.0.0.1:PORT, %r for the system's text for a reset
  // Short only where the row is about running out of time, so that a slow
  // machine never turns another row into a time-out.
  std::chrono::milliseconds reply_limit = 20s;
};

const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults = {
      {"connection reset", {ScriptedServer::Reset{}}, "Falha ao receber a resposta de %p\n%r"},
      {"stall before the status line", {ScriptedServer::Stall{}}, kTimeOut, 1500ms},
      {"a byte a second, past the limit", {ScriptedServer::Drip{kOk + "Content-Length: 2\r\n\r\nok", 1000ms}}, kTimeOut,
       1500ms},
      {"close mid-headers", {Send{kOk + "Content-Type: te"}}, kClosed},
      {"close mid-body", {Send{kOk + "Content-Length: 100\r\n\r\n<orlavent>"}}, kClosed},
      {"close mid-chunk", {Send{kOk + "Transfer-Encoding: chunked\r\n\r\n10\r\n<orlavent>"}}, kClosed},
      {"invalid chunk size", {Send{kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"}}, kInvalid + "O tamanho de um bloco não é um número hexadecimal"},
      {"overflowing chunk size", {Send{kOk + "Transfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\nab"}}, kTooLarge},
      {"Content-Length as a list", {Send{kOk + "Content-Length: 1, 2\r\n\r\nab"}}, kInvalid + "O valor de Content-Length não é um número decimal"},
      {"overflowing Content-Length", {Send{kOk + "Content-Length: 184467440737095516160\r\n\r\nab"}}, kTooLarge},
      {"Content-Length twice, different", {Send{kOk + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc"}},
       kInvalid + "Content-Length aparece mais de uma vez, com valores diferentes"},
      {"header block over the limit", {Send{kOk + "X-Fill: " + std::string(65 * 1024, 'x') + "\r\n\r\n"}},
       "O cabeçalho da resposta de %p excede o limite de 64 KiB"},
      {"interim 100 before the reply", {Send{"HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 0\r\n\r\n"}}, "100 Continue"},
      {"empty reply", {Send{""}}, kClosed},
      {"no status line (HTTP/0.9)", {Send{"<orlavent><msg>oi</msg></orlavent>"}}, kClosed},
      {"binary garbage", {Send{std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)}}, "'' is not a valid integer value"},
      {"body a byte over the bound, announced", {Send{kOk + "Content-Length: " + std::to_string(kOverLimit) + "\r\n\r\n"}}, kTooLarge},
      {"body a byte over the bound, chunked", {Send{Chunked(kOverLimit)}}, kTooLarge},
      {"body a byte over the bound, until close", {Send{kOk + "\r\n" + std::string(kOverLimit, 'x')}}, kTooLarge},
      {"a 1 MiB chunk extension", {Send{kChunkedHead + "2;" + std::string(1 << 20, 'e') + "\r\nab\r\n0\r\n\r\n"}},
       kLongChunkLine},
      {"an endless chunk extension", {Send{kChunkedHead + "2;x=" + std::string(kEndless, 'e')}}, kLongChunkLine},
      {"a chunk-size line that never ends", {Send{kChunkedHead + std::string(kEndless, '0')}}, kLongChunkLine},
      {"an endless trailer", {Send{kChunkedHead + "2\r\nab\r\n0\r\nX-Fim: " + std::string(kEndless, 't')}},
       kInvalid + "Os campos após o último bloco excedem o limite de 8 KiB"},
  };
  return faults;
}

// The parameter is an index into Faults(), so gtest copies and prints a number and not a reply of
// several megabytes.
class FaultMatrix : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultMatrix, TheOperatorReadsWhatWentWrongAndLosesNothing) {
  const Fault& fault = Faults()[GetParam()];
  ScriptedServer server({fault.reply});
  RecordingBoxes boxes;
  TForm1 form(orlavent::Service{.base_url = server.base_url(), .connect_limit = 10s, .reply_limit = fault.reply_limit}, boxes);
  form.show();
  const auto field = [&](const char* name) { return &orlavent::testing::Child<QLineEdit>(form, name); };
  for (const char* name : {"client_id", "client_secret", "access_token", "de_sms", "para_sms", "origem", "destino"}) {
    field(name)->setText(QString("valor de ") + name);
  }
  const auto texts = [&] { return orlavent::testing::FieldTexts(form); };
  const auto before = texts();

  const auto start = std::chrono::steady_clock::now();
  ClickAndWait(form, "request_token");
  const auto took = std::chrono::steady_clock::now() - start;

  QString expected = QString::fromStdString(fault.message);
#ifdef _WIN32
  // Wine reports a reset as an orderly close in some runs.
  if (expected.endsWith("%r") && boxes.errors.size() == 1 &&
      boxes.errors.front().endsWith("A conexão foi encerrada antes do fim da resposta")) {
    expected = QString::fromStdString(kClosed);
  }
#endif
  expected.replace("%p", QString("127.0.0.1:%1").arg(server.port()));
  // In the language of the machine, as the program gives it.
  expected.replace("%r", SystemText(boost::asio::error::connection_reset));
  EXPECT_EQ(boxes.errors, (std::vector<QString>{orlavent::testing::WithBoxPeriod(expected)}));
  // Behind the message, the record of the exchange: the request with its
  // secret masked, and never more of the reply than a record keeps.
  ASSERT_EQ(boxes.error_details.size(), 1u);
  const QString& details = boxes.error_details.front();
  EXPECT_TRUE(details.contains("client_id=valor+de+client_id&client_secret=****&format=xml&")) << details.left(3000).toStdString();
  EXPECT_FALSE(details.contains("de+client_secret") || details.contains("de client_secret"));
  EXPECT_LT(details.size(), 600'000);
  EXPECT_TRUE(boxes.information.empty());
  EXPECT_EQ(texts(), before);
  EXPECT_LT(took, fault.reply_limit + 10s) << "no hang past the limits";
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::Range<std::size_t>(0, Faults().size()),
                         [](const auto& info) { return orlavent::testing::RowName(Faults()[info.param].name); });

}  // namespace
