/*
 * Pins the exact body FormLine builds: the pairs in the order given, each value escaped byte by
 * byte, then a closing format=xml& that is there even with no pairs.
 */
#include "api/form_line.hpp"

#include <gtest/gtest.h>

#include "api/charset.hpp"

namespace orlavent {
namespace {

TEST(FormLine, EncodesEachValueByteByByte) {
  // Escapes stand for bytes, not characters: ç converted to Windows-1252 is the one byte E7 and
  // gives %E7, not the %C3%A7 of its UTF-8 form.
  const struct {
    std::string value;
    std::string encoded;
  } cases[] = {
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"a&b=c", "a%26b%3Dc"},
      {"+5511999990000", "%2B5511999990000"},
      {"linha 1\r\nlinha 2", "linha+1%0D%0Alinha+2"},
      {"~!'()/%?#", "%7E%21%27%28%29%2F%25%3F%23"},
      {std::string("\0\x7F", 2), "%00%7F"},
      {Utf8ToCp1252("ç ã €"), "%E7+%E3+%80"},
      {"\xFF", "%FF"},
      {Utf8ToCp1252("Ω"), "%3F"},  // not in Windows-1252: sent as "?"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormLine({{"v", c.value}}), "v=" + c.encoded + "&format=xml&") << c.value;
  }
}

TEST(FormLine, KeepsPairOrderAndEmptyValues) {
  EXPECT_EQ(FormLine({{"client_id", ""}, {"client_secret", ""}}), "client_id=&client_secret=&format=xml&");
  EXPECT_EQ(FormLine({{"b", "2"}, {"a", "1"}}), "b=2&a=1&format=xml&");
  EXPECT_EQ(FormLine({}), "format=xml&");
}

}  // namespace
}  // namespace orlavent
