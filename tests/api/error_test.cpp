/*
 * Checks, on a table of messages, when the error box text gains a closing period.
 */
#include "api/error.hpp"

#include <gtest/gtest.h>

namespace orlavent {
namespace {

// "?" and ":" still gain a period; ".", "!", ")", ",", "-", "*" and a trailing space do not. Empty
// text stays empty.
TEST(ErrorBoxText, AddsAPeriodAfterALetterOrDigitButNotAfterPunctuation) {
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"404 Not Found", "404 Not Found."},
      {"503", "503."},
      {"Quem?", "Quem?."},
      {"Destino:", "Destino:."},
      {"Sem conex\xE3o", "Sem conex\xE3o."},  // Windows-1252
      {"Sem conexão", "Sem conexão."},         // UTF-8
      {"posição 12 😀", "posição 12 😀."},
      {"Feito.", "Feito."},
      {"Pare!", "Pare!"},
      {"(nada)", "(nada)"},
      {"a,", "a,"},
      {"espaço ", "espaço "},
      {"a-", "a-"},
      {"client_secret invalido: ****", "client_secret invalido: ****"},  // a mask ends in "*"
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

}  // namespace
}  // namespace orlavent
