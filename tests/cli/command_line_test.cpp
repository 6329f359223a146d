#include "cli/command_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/input_text.hpp"
#include "cli/locale_text.hpp"

namespace {

using orlavent::cli::Action;
using orlavent::cli::Command;
using orlavent::cli::ParseCommandLine;
using orlavent::cli::UsageError;

// Takes the arguments without the program's name. A UsageError goes on to the caller, so a command
// line that should be accepted fails its test when it is refused.
Command Parse(std::vector<const char*> arguments) { return ParseCommandLine(arguments); }

std::string RefusalOf(std::vector<const char*> arguments) {
  try {
    Parse(arguments);
  } catch (const UsageError& e) {
    return e.what();
  }
  // Differs from the refusals the tests expect, so a command line accepted by mistake fails the
  // comparison.
  return "(accepted)";
}

TEST(CommandLine, TakesOptionsBeforeAndAfterTheActionInEitherSpelling) {
  const Command sms = Parse({"-v", "--base-url", "http://h/", "sms", "--de=+55 11", "--para", "", "--texto", "a=b"});
  EXPECT_EQ(sms.kind, Command::Kind::kRun);
  EXPECT_EQ(sms.action, Action::kSms);
  EXPECT_TRUE(sms.details);
  EXPECT_EQ(sms.base_url, "http://h/");
  EXPECT_EQ(*sms.Option("de"), "+55 11");
  EXPECT_EQ(*sms.Option("para"), "");  // empty, as an empty field is sent
  EXPECT_EQ(*sms.Option("texto"), "a=b");
  EXPECT_EQ(sms.Option("token-file"), nullptr);

  EXPECT_EQ(Parse({"voz", "--de", "1", "--para", "2", "--detalhes"}).action, Action::kVoice);
  EXPECT_EQ(Parse({"chamada", "--destino", "2", "--origem", "1"}).action, Action::kCall);
  EXPECT_EQ(Parse({"token", "--client-id", "demo", "--client-secret-file", "f"}).action, Action::kToken);
  // Counting needs only the text; the rest of a send's line may stay.
  EXPECT_TRUE(Parse({"sms", "--contar"}).count);
  EXPECT_TRUE(Parse({"--contar", "sms", "--de", "1", "--para", "2", "--texto", "oi"}).count);
  EXPECT_FALSE(sms.count);
  // Help and version win over whatever else is wrong.
  EXPECT_EQ(Parse({"nada", "--help"}).kind, Command::Kind::kHelp);
  EXPECT_EQ(Parse({"-h"}).kind, Command::Kind::kHelp);
  EXPECT_EQ(Parse({"--version", "--base-url", "http://h/"}).kind, Command::Kind::kVersion);
}

TEST(CommandLine, RefusesWhatItCannotRunAndSaysWhy) {
  const struct {
    std::vector<const char*> arguments;
    std::string refusal;
  } cases[] = {
      {{}, "falta a ação: token, sms, voz ou chamada"},
      {{"sns"}, "ação desconhecida: \"sns\" (as ações são token, sms, voz e chamada)"},
      {{"token"}, "a ação token precisa de --client-id"},
      {{"sms", "--de", "1"}, "a ação sms precisa de --para"},
      {{"chamada", "--origem", "1", "--destino"}, "falta o valor de --destino"},
      {{"chamada", "--origem", "1", "--destino", "2", "--texto", "x"}, "a ação chamada não tem a opção --texto"},
      {{"sms", "--de", "1", "--de", "2", "--para", "3"}, "--de dada mais de uma vez"},
      {{"token", "--client-id", "a", "--cliente-id", "b"}, "opção desconhecida: --cliente-id"},
      {{"token", "-x", "--client-id", "a"}, "opção desconhecida: -x"},
      {{"voz", "--contar", "--de", "1", "--para", "2"}, "a ação voz não tem a opção --contar"},
      {{"sms", "--contar=sim"}, "--contar não leva valor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusalOf(c.arguments), c.refusal) << (c.arguments.empty() ? "" : c.arguments[0]);
  }
}

// A secret typed where it does not belong must not be repeated to the
// terminal, a log or a CI page.
TEST(CommandLine, NeverRepeatsAValueThatMayBeASecret) {
  // Covers the value after a space, after an equals sign, and as a stray argument without an
  // option, for known names and for unknown ones like --senha.
  const std::vector<std::vector<const char*>> cases = {
      {"token", "--client-id", "demo", "--client-secret", "S3CR3T"},
      {"token", "--client-id", "demo", "--client-secret=S3CR3T"},
      {"sms", "--de", "1", "--para", "2", "--token=S3CR3T"},
      {"chamada", "--access-token", "S3CR3T"},
      {"token", "--client-id", "demo", "S3CR3T"},
      {"token", "--client-id", "demo", "--senha=S3CR3T"},
  };
  for (const auto& arguments : cases) {
    const std::string refusal = RefusalOf(arguments);
    // Needed before the search below: "(accepted)" does not contain the secret either and would
    // pass it.
    EXPECT_NE(refusal, "(accepted)");
    EXPECT_EQ(refusal.find("S3CR3T"), std::string::npos) << refusal;
  }
  // Here and in the next check the cases are picked by their place in the list, so new ones belong
  // at its end.
  EXPECT_NE(RefusalOf(cases[0]).find("nunca é aceito como argumento"), std::string::npos);
  EXPECT_NE(RefusalOf(cases[2]).find("ORLAVENT_ACCESS_TOKEN"), std::string::npos);
}

TEST(MessageLines, JoinsLinesByCrLfAsTheMemoDoes) {
  const struct {
    const char* input;
    // When true, one line break at the very end is taken off, the one that closes the last line of
    // piped text; a second one before it is content. When false, the final break stays and becomes
    // CR LF like the others.
    bool drop_final_break;
    const char* message;
  } cases[] = {
      {"uma\nduas\n", true, "uma\r\nduas"},
      {"uma\r\nduas\r\n", true, "uma\r\nduas"},
      {"uma\n\n", true, "uma\r\n"},  // only the one final break goes
      {"\n", true, ""},
      {"sem quebra", true, "sem quebra"},
      {"a\rb", true, "a\rb"},  // a lone CR is no line break
      {"uma\nduas\n", false, "uma\r\nduas\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(orlavent::cli::MessageLines(c.input, c.drop_final_break), c.message) << c.input;
}

TEST(LocaleText, ConvertsAnotherEncodingBothWaysAndPlacesBytesItDoesNotDefine) {
  const orlavent::cli::LocaleText latin1("ISO-8859-1");
  EXPECT_FALSE(latin1.utf8());
  std::optional<orlavent::cli::NotText> not_text;
  EXPECT_EQ(latin1.ToUtf8("a\xe7\xe3o", not_text), "ação");
  // Still empty after a conversion that worked; the caller tells success from failure by this, not
  // by the returned text.
  EXPECT_FALSE(not_text);
  // One question mark stands for one character, not one byte: € takes three bytes in UTF-8 and the
  // emoji four.
  EXPECT_EQ(latin1.FromUtf8("ação €1 😀!"), "a\xe7\xe3o ?1 ?!");

  // ISO-8859-7 leaves 0xFF undefined.
  const orlavent::cli::LocaleText greek("ISO-8859-7");
  greek.ToUtf8("ab\ncd\xff", not_text);
  ASSERT_TRUE(not_text);
  EXPECT_EQ(not_text->line, 2u);
  EXPECT_EQ(not_text->position, 3u);

  // The last name is what glibc reports as the encoding of the plain C locale; it is handled like
  // UTF-8, so text passes unchanged in both directions.
  for (const char* same : {"UTF-8", "utf8", "ANSI_X3.4-1968"}) {
    const orlavent::cli::LocaleText text(same);
    EXPECT_TRUE(text.utf8()) << same;
    EXPECT_EQ(text.ToUtf8("\xff", not_text), "\xff") << same;  // refused later, by the Windows-1252 check
    EXPECT_EQ(text.FromUtf8("ação"), "ação") << same;
  }
}

}  // namespace
