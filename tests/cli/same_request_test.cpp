// The command line sends, byte for byte, what the window sends for the same
// inputs: the window is driven offscreen, the program run as a script runs
// it, both against one recording server.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_process.hpp"
#include "tests/fixture/recording_boxes.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

using namespace std::chrono_literals;
using orlavent::testing::Answer;
using orlavent::testing::Child;
using orlavent::testing::CliOutcome;
using orlavent::testing::HttpReply;
using orlavent::testing::RecordingBoxes;
using orlavent::testing::RunCli;
using orlavent::testing::ScriptedServer;

// The same request described twice: `fields` and `button` for the window, `arguments`, `input` and
// `environment` for the program. Whoever adds a row has to keep the two in step, or the comparison
// fails for a reason of its own.
struct Row {
  const char* name;
  const char* button;
  std::map<std::string, std::string> fields;  // field name to its text, UTF-8 ("sms" is the memo)
  std::vector<std::string> arguments;         // after --base-url URL
  // Holds one line break more than the memo's text, because the program drops the final one: the
  // memo's "uma linha\n" is given here as "uma linha\n\n".
  std::string input;
  std::vector<std::string> environment;
  // Has to be a reply the action accepts, since both sides are expected to succeed: one with a
  // token for request_token, one with a message for the others.
  std::string reply;
};

// Fills in the form, presses the row's button and returns the request the server received. It
// returns a copy, as the program's later run replaces the server's last request.
std::string RequestOfTheWindow(const Row& row, ScriptedServer& server) {
  // Declared before the form, so it outlives the form that is given it.
  RecordingBoxes boxes;
  TForm1 form(orlavent::Service{.base_url = server.base_url(), .connect_limit = 10s, .reply_limit = 10s}, boxes);
  form.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
  for (const auto& [name, text] : row.fields) {
    // The memo is a different kind of widget from the one-line fields, so it has to be looked up
    // by its own type.
    if (name == "sms") {
      Child<QPlainTextEdit>(form, "sms").setPlainText(QString::fromStdString(text));
    } else {
      Child<QLineEdit>(form, name.c_str()).setText(QString::fromStdString(text));
    }
  }
  const std::size_t before = server.connections();
  orlavent::testing::ClickAndWait(form, row.button);
  // Shows that the click led to exactly one new connection; without this, last_request() might not
  // be the window's.
  EXPECT_EQ(server.connections(), before + 1) << row.name;
  EXPECT_TRUE(boxes.errors.empty()) << row.name << ": " << (boxes.errors.empty() ? "" : boxes.errors[0].toStdString());
  return server.last_request();
}

TEST(SameRequest, TheCommandLineSendsWhatTheWindowSends) {
  const std::filesystem::path token_file = std::filesystem::path(::testing::TempDir()) / "api-orlavent-same-token";
  std::ofstream(token_file, std::ios::binary) << orlavent::testing::AsAFileHoldsIt("tók+/=&ç\n");
  const std::string token_reply = HttpReply("<oauth><access_token>abc</access_token></oauth>");
  const std::string message_reply = HttpReply("<orlavent><msg>ok</msg></orlavent>");
  const std::vector<Row> rows = {
      {"token", "request_token", {{"client_id", "operador ç&="}, {"client_secret", "S3gr&do +ão%"}},
       {"token", "--client-id", "operador ç&="}, "S3gr&do +ão%\n", {}, token_reply},
      {"token with both fields empty", "request_token", {{"client_id", ""}, {"client_secret", ""}},
       {"token", "--client-id", ""}, "", {}, token_reply},
      {"sms of several lines from the input", "enviar_sms",
       {{"access_token", "tók+/=&ç"}, {"sms", "Olá, João!\nSegunda linha\n\nfim"}, {"de_sms", "+55 11 3000-0000"},
        {"para_sms", "21999990000"}},
       {"sms", "--de", "+55 11 3000-0000", "--para", "21999990000", "--token-file", token_file.string()},
       "Olá, João!\nSegunda linha\n\nfim\n", {}, message_reply},
      {"sms ending in a typed line break", "enviar_sms",
       {{"access_token", "x"}, {"sms", "uma linha\n"}, {"de_sms", ""}, {"para_sms", ""}},
       {"sms", "--de", "", "--para", ""}, "uma linha\n\n", {"ORLAVENT_ACCESS_TOKEN=x"}, message_reply},
      {"voice from --texto", "enviar_voz",
       {{"access_token", "x"}, {"sms", "Bom dia & até já — €5 ¿ñ?"}, {"de_sms", "1130000000"}, {"para_sms", "(21) 9999-0000"}},
       {"voz", "--de", "1130000000", "--para", "(21) 9999-0000", "--texto", "Bom dia & até já — €5 ¿ñ?"}, "",
       {"ORLAVENT_ACCESS_TOKEN=x"}, message_reply},
      {"call", "chamar", {{"access_token", "tók+/=&ç"}, {"origem", "+5511 3000"}, {"destino", "0800 ¹²³"}},
       {"chamada", "--origem", "+5511 3000", "--destino", "0800 ¹²³"}, "", {"ORLAVENT_ACCESS_TOKEN=tók+/=&ç"}, message_reply},
      {"call with an empty token", "chamar", {{"access_token", ""}, {"origem", "1"}, {"destino", "2"}},
       {"chamada", "--origem", "1", "--destino", "2"}, "", {"ORLAVENT_ACCESS_TOKEN="}, message_reply},
  };
  for (const Row& row : rows) {
    ScriptedServer server({Answer(row.reply)});
    const std::string window = RequestOfTheWindow(row, server);
    std::vector<std::string> arguments{"--base-url", server.base_url()};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    const CliOutcome cli = RunCli({.arguments = arguments, .input = row.input, .environment = row.environment});
    EXPECT_EQ(cli.status, 0) << row.name << ": " << cli.err;
    ASSERT_EQ(server.connections(), 2u) << row.name;
    EXPECT_EQ(server.last_request(), window) << row.name;
  }
  std::filesystem::remove(token_file);
}

// The memo's tooltip and "sms --contar" give one estimate for one text, by
// the input as by --texto, and the count sends nothing.
TEST(SameRequest, CountingSaysWhatTheMemosTooltipSays) {
  ScriptedServer server({});
  RecordingBoxes boxes;
  TForm1 form(orlavent::Service{.base_url = server.base_url(), .connect_limit = 10s, .reply_limit = 10s}, boxes);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto& memo = Child<QPlainTextEdit>(form, "sms");
  const std::string texts[] = {
      "Teste da API Orlavent",
      "Olá, ação às três",
      "linha 1\nlinha 2\n\nfim",
      "Preço: [10€] ^{~}|\\",
      std::string(161, 'a'),
      std::string(80, ']') + "ç",
      "a\tb",
      "",
  };
  for (const std::string& text : texts) {
    memo.setPlainText(QString::fromStdString(text));
    const std::string tooltip = memo.toolTip().toStdString();
    ASSERT_TRUE(tooltip.starts_with("Estimativa: ")) << tooltip;
    const CliOutcome input =
        RunCli({.arguments = {"--base-url", server.base_url(), "sms", "--contar"}, .input = text + "\n"});
    const CliOutcome argument =
        RunCli({.arguments = {"--base-url", server.base_url(), "sms", "--contar", "--texto", text}});
    for (const CliOutcome* cli : {&input, &argument}) {
      EXPECT_EQ(cli->status, 0) << text << ": " << cli->err;
      EXPECT_EQ(cli->out, tooltip + "\n") << text;
    }
  }
  EXPECT_EQ(server.connections(), 0u);
}

// A character Windows-1252 cannot hold: neither sends anything, and both
// name the same character at the same place.
TEST(SameRequest, NeitherSendsWhatWindows1252CannotHold) {
  ScriptedServer server({Answer(HttpReply("<orlavent><msg>ok</msg></orlavent>"))});
  RecordingBoxes boxes;
  TForm1 form(orlavent::Service{.base_url = server.base_url(), .connect_limit = 10s, .reply_limit = 10s}, boxes);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  Child<QLineEdit>(form, "access_token").setText("x");
  Child<QPlainTextEdit>(form, "sms").setPlainText(QString::fromStdString("Olá,\nvocê 😀 aí?"));
  orlavent::testing::ClickAndWait(form, "enviar_sms");
  ASSERT_EQ(boxes.errors.size(), 1u);
  const std::string window = boxes.errors[0].toStdString();

#ifdef _WIN32  // a pipe there carries the ANSI code page; an argument carries any character
  const CliOutcome cli = RunCli({.arguments = {"--base-url", server.base_url(), "sms", "--de", "1", "--para", "2", "--texto",
                                               "Olá,\nvocê 😀 aí?"},
                                 .environment = {"ORLAVENT_ACCESS_TOKEN=x"}});
#else
  const CliOutcome cli = RunCli({.arguments = {"--base-url", server.base_url(), "sms", "--de", "1", "--para", "2"},
                                 .input = "Olá,\nvocê 😀 aí?\n",
                                 .environment = {"ORLAVENT_ACCESS_TOKEN=x"}});
#endif
  EXPECT_EQ(cli.status, 64);
  const std::string refused = " contém um caractere que não pode ser enviado: ";
  const std::string place = " (U+1F600), linha 2, posição 6";
  EXPECT_NE(window.find(refused + "😀" + place), std::string::npos) << window;
  EXPECT_NE(cli.err.find(refused + orlavent::testing::AsAPipeCarriesIt("😀") + place), std::string::npos) << cli.err;
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
