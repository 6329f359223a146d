// The presenter's fixed order on messages that need no server: the error
// box's period rule, and what the terminal does differently.
#include "api/error.hpp"

#include <gtest/gtest.h>

#include "api/charset.hpp"
#include "api/presenter.hpp"

namespace orlavent {
namespace {

TEST(PresentedMessage, AddsAPeriodAfterALetterOrDigitButNotAfterPunctuation) {
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"404 Not Found", "404 Not Found."},
      {"503", "503."},
      {"Quem?", "Quem?."},
      {"Destino:", "Destino:."},
      {"Sem conexão", "Sem conexão."},
      {"Feito.", "Feito."},
      {"Pare!", "Pare!"},
      {"(nada)", "(nada)"},
      {"a,", "a,"},
      {"espaço ", "espaço "},
      {"a-", "a-"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForErrorBox(Error(Utf8ToCp1252(c.message))).message, c.shown) << c.message;
    EXPECT_EQ(ForTerminal(Error(Utf8ToCp1252(c.message))).message, c.shown) << c.message;
  }
}

// Refused before anything was sent: the character is shown, as itself and
// by its code point, wherever the refusal is read; the terminal reads it as
// a diagnostic, without the box's period.
TEST(PresentedMessage, ARefusedCharacterIsNamedInBothMedia) {
  const auto refusal = [](std::string_view utf8, bool secret) {
    try {
      SendableText("Mensagem", utf8, secret);
    } catch (const Error& e) {
      EXPECT_EQ(e.Kind(), FailureKind::kInput);
      return std::pair(ForErrorBox(e).message, ForTerminal(e).message);
    }
    return std::pair(std::string("(sent)"), std::string());
  };
  const std::string shown = "O campo Mensagem contém um caractere que não pode ser enviado: 😀 (U+1F600), linha 1, posição 12";
  EXPECT_EQ(refusal("Teste da AP😀I", false), std::pair(shown + ".", shown));
  const std::string place = "O campo Mensagem contém um caractere que não pode ser enviado, linha 1, posição 4";
  EXPECT_EQ(refusal("ab€Ω", true), std::pair(place + ".", place));
  EXPECT_EQ(SendableText("Mensagem", "ação €", false), Utf8ToCp1252("ação €"));
}

}  // namespace
}  // namespace orlavent
