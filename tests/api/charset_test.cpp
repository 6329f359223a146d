#include "api/charset.hpp"

#include <gtest/gtest.h>

#include <random>

namespace orlavent {
namespace {

// This includes the five bytes without a printable character, which decode to the C1 control of
// the same number and must encode back.
TEST(Charset, EveryByteSurvivesTheRoundTrip) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(one)), one) << "byte " << byte;
  }
}

// 0x80 to 0x9F is where the set departs from Latin-1: 0x80 is U+20AC, while 0xA0 stays U+00A0. The
// string with a zero byte is built with its length, since a plain literal would end there.
TEST(Charset, DecodesByTheWhatwgIndex) {
  const struct {
    std::string cp1252;
    std::string utf8;
  } cases[] = {
      {"A", "A"},
      {"\xE7\xE3", "çã"},
      {"\x80", "€"},
      {"\x9F", "Ÿ"},
      {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
      {"\xA0", "\u00A0"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
    // Passing a temporary lets the conversion work inside its argument's own storage, where
    // growing or shrinking text could overwrite bytes not yet read.
    EXPECT_EQ(Cp1252ToUtf8(std::string(c.cp1252)), c.utf8) << "reusing the storage";
    EXPECT_EQ(Utf8ToCp1252(std::string(c.utf8)), c.cp1252) << "in place";
  }
}

// A truncated but plausible sequence costs one mark, yet 0xC0 0xAF costs two, because 0xC0 can
// start no character and 0xAF then stands alone.
TEST(Charset, WhatItCannotHoldBecomesAQuestionMark) {
  const struct {
    std::string utf8;
    std::string cp1252;
  } cases[] = {
      {"Ω", "?"},                       // outside the set
      {"\u0080", "?"},                  // a C1 control that 0x80 does not stand for
      {"😀x", "?x"},                    // outside the BMP: one character, one "?"
      {"\xC3", "?"},                    // cut short
      {"\xC3(", "?("},                  // a lead byte without its continuation
      {"\xC0\xAF", "??"},               // overlong
      {"\xED\xA0\x80", "?"},            // a surrogate
      {"\xF4\x90\x80\x80", "?"},        // past U+10FFFF
      {"\xFF", "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
    // Neighbours must survive: after a lone 0xC3 comes the lead byte of "ç", which must not be
    // swallowed. The literal is split before "d", since "d" would be read as another hex digit.
    EXPECT_EQ(Utf8ToCp1252("ab" + c.utf8 + "çd"), "ab" + c.cp1252 + "\xE7" "d") << "in place: " << c.utf8;
  }
}

// The narrowing in place reads ASCII a block at a time: each sequence is put
// before, across and after a block's edge, alone and after text that has
// already narrowed (so that the output trails the input).
TEST(Charset, NarrowingInPlaceGivesWhatUtf8ToCp1252Gives) {
  const std::string sequences[] = {
      "a", "ç", "ã", "€", "Ÿ", "\u00A0", "\u0081", "\u0080", "Ω", "\u4E2D", "😀", "\uFFFD",
      "\xC3", "\xC3(", "\xC0\xAF", "\xC2\x7F", "\xE2\x82", "\xE2\x82(", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xF0\x9F\x98", "\xFF", "\xFE\xFE", "\x80", "\xBF\xBF",
  };
  const std::string fronts[] = {"", "çã", "€€€"};
  for (const std::string& sequence : sequences) {
    for (const std::string& front : fronts) {
      for (std::size_t before = 0; before <= 34; ++before) {
        for (const std::size_t after : {0, 1, 15, 16, 17}) {
          const std::string utf8 = front + std::string(before, 'x') + sequence + std::string(after, 'y') + sequence;
          std::string narrowed = utf8;
          NarrowUtf8ToCp1252InPlace(narrowed);
          ASSERT_EQ(narrowed, Utf8ToCp1252(utf8)) << testing::PrintToString(utf8);
        }
      }
    }
  }
}

// Random texts drawn mostly from UTF-8's own bytes, so that valid, cut and
// stray sequences of every length meet.
TEST(Charset, NarrowingInPlaceMatchesOnRandomTexts) {
  const unsigned char alphabet[] = {'a', ' ', '\n', 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC2, 0xC3, 0xC5, 0xE2,
                                    0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xC0, 0x82, 0x98, 0xAC, 0xA7};
  std::mt19937 random(1252);
  for (int round = 0; round < 20000; ++round) {
    std::string utf8(random() % 80, '\0');
    for (char& c : utf8) c = static_cast<char>(random() % 3 == 0 ? 'x' : alphabet[random() % sizeof alphabet]);
    std::string narrowed = utf8;
    NarrowUtf8ToCp1252InPlace(narrowed);
    ASSERT_EQ(narrowed, Utf8ToCp1252(utf8)) << testing::PrintToString(utf8);
  }
}

// Lines and positions start at 1. In "Teste da AP😀I Ω" eleven characters precede the emoji, giving
// position 12, and the later "Ω" is not reported.
TEST(Charset, FindsTheFirstCharacterItCannotHoldAndWhereItIs) {
  const struct {
    std::string utf8;
    char32_t code_point;  // 0: none
    std::string character;
    std::size_t line, position;
  } cases[] = {
      {"Teste da API çãé€Ÿ\u00A0", 0, "", 0, 0},  // all in the set, 0x80-0x9F included
      {"\u0081\u008D\u008F\u0090\u009D", 0, "", 0, 0},
      {"", 0, "", 0, 0},
      {"Teste da AP😀I Ω", 0x1F600, "😀", 1, 12},
      {"Ωa", 0x3A9, "Ω", 1, 1},
      {"a\nb\nccД", 0x414, "Д", 3, 3},
      {"a\r\nbД", 0x414, "Д", 2, 2},        // CR LF is one break
      {"a\rbД", 0x414, "Д", 1, 4},           // a lone CR is a character of its line
      {"çãé\u4E2D", 0x4E2D, "\u4E2D", 1, 4},  // characters, not bytes
      {"😀😀x\u0080", 0x1F600, "😀", 1, 1},
      {"xx\u0080", 0x80, "\u0080", 1, 3},    // a C1 control that 0x80 does not stand for
      {"\uFFFD", 0xFFFD, "\uFFFD", 1, 1},
  };
  for (const auto& c : cases) {
    const auto found = FirstUnrepresentable(c.utf8);
    if (c.code_point == 0) {
      EXPECT_FALSE(found) << c.utf8;
      continue;
    }
    ASSERT_TRUE(found) << c.utf8;
    EXPECT_EQ(found->code_point, c.code_point) << c.utf8;
    EXPECT_EQ(found->utf8, c.character) << c.utf8;
    EXPECT_FALSE(found->malformed) << c.utf8;
    EXPECT_EQ(found->line, c.line) << c.utf8;
    EXPECT_EQ(found->position, c.position) << c.utf8;
  }
  // These are broken UTF-8, flagged as malformed, each starting right after "ab" and so at
  // position 3. A well-formed U+FFFD above is not flagged.
  for (const std::string bad : {"ab\xC3", "ab\xC3(", "ab\xC0\xAF", "ab\xED\xA0\x80", "ab\xFF"}) {
    const auto found = FirstUnrepresentable(bad);
    ASSERT_TRUE(found) << bad;
    EXPECT_TRUE(found->malformed) << bad;
    EXPECT_EQ(found->position, 3u) << bad;
  }
}

// Passing false leaves out the character and its code point, so that a refused secret is not shown
// in part; line and position remain. Malformed bytes have no character to name.
TEST(Charset, TheRefusalNamesTheFieldTheCharacterAndItsPlace) {
  EXPECT_EQ(UnrepresentableRefusal("Mensagem", *FirstUnrepresentable("Teste da AP😀I")),
            "O campo Mensagem contém um caractere que não pode ser enviado: 😀 (U+1F600), linha 1, posição 12");
  EXPECT_EQ(UnrepresentableRefusal("De", *FirstUnrepresentable("+55\r\n1Д")),
            "O campo De contém um caractere que não pode ser enviado: Д (U+0414), linha 2, posição 2");
  EXPECT_EQ(UnrepresentableRefusal("client_secret", *FirstUnrepresentable("ab€Ω"), false),
            "O campo client_secret contém um caractere que não pode ser enviado, linha 1, posição 4");
  EXPECT_EQ(UnrepresentableRefusal("De", *FirstUnrepresentable("\xFF")),
            "O campo De contém bytes que não formam texto UTF-8, linha 1, posição 1");
}

}  // namespace
}  // namespace orlavent
