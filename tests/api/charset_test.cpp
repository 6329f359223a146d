#include "api/charset.hpp"

#include <gtest/gtest.h>

namespace orlavent {
namespace {

TEST(Charset, EveryByteSurvivesTheRoundTrip) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(one)), one) << "byte " << byte;
  }
}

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
    EXPECT_EQ(Cp1252ToUtf8(std::string(c.cp1252)), c.utf8) << "reusing the storage";
    EXPECT_EQ(Utf8ToCp1252(std::string(c.utf8)), c.cp1252) << "in place";
  }
}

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
    EXPECT_EQ(Utf8ToCp1252("ab" + c.utf8 + "çd"), "ab" + c.cp1252 + "\xE7" "d") << "in place: " << c.utf8;
  }
}

}  // namespace
}  // namespace orlavent
