/*
 * Checks the SMS cost estimate from the text to the sentence that reports it. SmsSegments turns
 * Windows-1252 text into a SegmentEstimate, and SegmentEstimateText words that estimate. The first
 * table pins the numbers around each limit, the second the wording. Accented literals are UTF-8
 * and must pass through Utf8ToCp1252 first, because the estimate counts one byte as one character.
 */
#include "api/sms_segments.hpp"

#include <gtest/gtest.h>

#include "api/charset.hpp"

namespace orlavent {
namespace {

// Converts once at the end, so n counts characters and not UTF-8 bytes: 70 times "ã" is 140 bytes
// in text but 70 in the result.
std::string Repeated(std::size_t n, std::string_view utf8) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += utf8;
  return Utf8ToCp1252(text);
}

// A lone GSM-7 part holds 160 septets, but the parts of a longer text hold 153 each, so 161
// already takes two and 307 = 2 x 153 + 1 takes three. In UCS-2 the limits are 70 and 67.
TEST(SmsSegments, CountsUnitsAndPartsAtEveryEdge) {
  const struct {
    const char* name;
    std::string text;  // Windows-1252
    SmsEncoding encoding;
    // Septets in GSM-7, where an extension character takes two; characters in UCS-2.
    std::size_t units;
    std::size_t segments;
    // The first character outside the GSM-7 set, in text order: "Olá, ação às três" gives "á",
    // though "ç" comes later.
    std::string cause;  // UTF-8; empty for GSM-7
  } cases[] = {
      // Nothing to send costs nothing: whether the service sends an empty
      // SMS at all is not known here.
      {"empty", "", SmsEncoding::kGsm7, 0, 0, ""},
      {"the memo's default text", "Teste da API Orlavent", SmsEncoding::kGsm7, 21, 1, ""},
      {"160 letters", Repeated(160, "a"), SmsEncoding::kGsm7, 160, 1, ""},
      {"161 letters", Repeated(161, "a"), SmsEncoding::kGsm7, 161, 2, ""},
      {"153 x 2 letters", Repeated(306, "a"), SmsEncoding::kGsm7, 306, 2, ""},
      {"153 x 2 + 1 letters", Repeated(307, "a"), SmsEncoding::kGsm7, 307, 3, ""},
      {"80 extension characters", Repeated(80, "]"), SmsEncoding::kGsm7, 160, 1, ""},
      {"81 extension characters", Repeated(81, "]"), SmsEncoding::kGsm7, 162, 2, ""},
      {"one euro sign", Utf8ToCp1252("Total: 10€"), SmsEncoding::kGsm7, 11, 1, ""},
      // 306 septets would fit two parts of 153, but the escape at the 153rd
      // septet takes its character with it into the second part.
      {"a pair at the end of a part", Repeated(152, "a") + "\x80" + Repeated(152, "a"), SmsEncoding::kGsm7, 306, 3, ""},
      {"a pair that ends a part", Repeated(151, "a") + "\x80" + Repeated(153, "a"), SmsEncoding::kGsm7, 306, 2, ""},
      {"two lines joined by CR LF", "linha 1\r\nlinha 2", SmsEncoding::kGsm7, 16, 1, ""},
      {"every Windows-1252 character of the basic set",
       Utf8ToCp1252("@£$¥èéùìòÇ\nØø\rÅå_ÆæßÉ !\"#¤%&'()*+,-./09:;<=>?¡AZÄÖÑÜ§¿azäöñüà"), SmsEncoding::kGsm7, 61, 1, ""},
      {"every extension character", "\f^{}\\[~]|\x80", SmsEncoding::kGsm7, 20, 1, ""},
      {"70 a-tilde", Repeated(70, "ã"), SmsEncoding::kUcs2, 70, 1, "ã"},
      {"71 a-tilde", Repeated(71, "ã"), SmsEncoding::kUcs2, 71, 2, "ã"},
      {"67 x 2 a-tilde", Repeated(134, "ã"), SmsEncoding::kUcs2, 134, 2, "ã"},
      {"67 x 2 + 1 a-tilde", Repeated(135, "ã"), SmsEncoding::kUcs2, 135, 3, "ã"},
      // An extension character counts one in UCS-2.
      {"only the last character is outside", Repeated(80, "]") + Utf8ToCp1252("ç"), SmsEncoding::kUcs2, 81, 2, "ç"},
      {"Portuguese", Utf8ToCp1252("Olá, ação às três"), SmsEncoding::kUcs2, 17, 1, "á"},
      {"a backquote", "`", SmsEncoding::kUcs2, 1, 1, "`"},
      {"a tab", "a\tb", SmsEncoding::kUcs2, 3, 1, "\t"},
      {"an unassigned byte", "\x81", SmsEncoding::kUcs2, 1, 1, "\u0081"},
      {"a lower-case c cedilla, whose capital is in the set", Utf8ToCp1252("Çç"), SmsEncoding::kUcs2, 2, 1, "ç"},
  };
  for (const auto& c : cases) {
    const SegmentEstimate estimate = SmsSegments(c.text);
    EXPECT_EQ(estimate.encoding, c.encoding) << c.name;
    EXPECT_EQ(estimate.units, c.units) << c.name;
    EXPECT_EQ(estimate.segments, c.segments) << c.name;
    // ucs2_cause is one Windows-1252 byte, unset for GSM-7; an unset one compares as the empty
    // string.
    EXPECT_EQ(estimate.ucs2_cause ? Cp1252ToUtf8(std::string(1, *estimate.ucs2_cause)) : "", c.cause) << c.name;
  }
}

// The number reported is units, so "[x]" gives 3 + 2 = 5. Characters that count double are listed
// once each, in order of first appearance: the second pair of brackets in "[a] {b} [c] €" adds to
// the 20 but not to the list. "caractere" agrees with the units and "conta" with the length of the
// list.
TEST(SmsSegments, TheSentenceNamesTheEncodingAndWhatItCosts) {
  const struct {
    std::string text;      // UTF-8
    std::string sentence;  // UTF-8
  } cases[] = {
      {"", "Estimativa: 0 caracteres, 0 SMS (GSM-7)"},
      {"a", "Estimativa: 1 caractere, 1 SMS (GSM-7)"},
      {"Teste da API Orlavent", "Estimativa: 21 caracteres, 1 SMS (GSM-7)"},
      {"Total: 10€", "Estimativa: 11 caracteres, 1 SMS (GSM-7; \"€\" conta como 2)"},
      {"[a] {b} [c] €", "Estimativa: 20 caracteres, 1 SMS (GSM-7; \"[\", \"]\", \"{\", \"}\" e \"€\" contam como 2)"},
      {"[x]", "Estimativa: 5 caracteres, 1 SMS (GSM-7; \"[\" e \"]\" contam como 2)"},
      {"Olá, ação às três", "Estimativa: 17 caracteres, 1 SMS (UCS-2 por causa de \"á\")"},
      // Once UCS-2, an extension character is one character like any other.
      {"€ não", "Estimativa: 5 caracteres, 1 SMS (UCS-2 por causa de \"ã\")"},
      {std::string(80, 'a') + "ã", "Estimativa: 81 caracteres, 2 SMS (UCS-2 por causa de \"ã\")"},
      // What shows nothing is named.
      {"a\tb", "Estimativa: 3 caracteres, 1 SMS (UCS-2 por causa de U+0009)"},
      {"a\u00A0b", "Estimativa: 3 caracteres, 1 SMS (UCS-2 por causa de U+00A0)"},
      {"a\u00ADb", "Estimativa: 3 caracteres, 1 SMS (UCS-2 por causa de U+00AD)"},
      {"\u009D", "Estimativa: 1 caractere, 1 SMS (UCS-2 por causa de U+009D)"},
      {"\f", "Estimativa: 2 caracteres, 1 SMS (GSM-7; U+000C conta como 2)"},
  };
  for (const auto& c : cases) {
    // The sentence comes back in Windows-1252 and is converted before it meets the UTF-8 literal.
    EXPECT_EQ(Cp1252ToUtf8(SegmentEstimateText(SmsSegments(Utf8ToCp1252(c.text)))), c.sentence) << c.text;
  }
}

}  // namespace
}  // namespace orlavent
