// Replies built to hurt a parser: each is read to the right answer, and
// nothing a document declares is ever expanded or fetched.
#include <gtest/gtest.h>

#include "api/reply_node.hpp"

namespace orlavent {
namespace {

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(HostileXml, EachIsReadWithoutExpandingAnything) {
  std::string laughs = "<!DOCTYPE orlavent [<!ENTITY lol0 \"lol\">";
  for (int level = 1; level < 10; ++level) {
    laughs += "<!ENTITY lol" + std::to_string(level) + " \"" + Repeat("&lol" + std::to_string(level - 1) + ";", 10) + "\">";
  }
  laughs += "]><orlavent><msg>&lol9;</msg></orlavent>";

  const struct {
    const char* name;
    std::string reply;
    std::string text;
  } cases[] = {
      {"entity expansion bomb", laughs, "&lol9;"},
      {"external entity naming a local file",
       "<?xml version=\"1.0\"?><!DOCTYPE orlavent [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
       "<orlavent><msg>&xxe;</msg></orlavent>",
       "&xxe;"},
      {"external DTD", "<!DOCTYPE orlavent SYSTEM \"file:///etc/passwd\"><orlavent><msg>m</msg></orlavent>", "m"},
      {"100,000 levels inside the element",
       "<orlavent><msg>" + Repeat("<a>", 100'000) + "x" + Repeat("</a>", 100'000) + "</msg></orlavent>", "x"},
      {"100,000 levels above the element",
       Repeat("<a>", 100'000) + "<orlavent><msg>fundo</msg></orlavent>" + Repeat("</a>", 100'000), "fundo"},
      {"a million siblings", "<orlavent>" + Repeat("<b/>", 1'000'000) + "<msg>achou</msg></orlavent>", "achou"},
      {"a 10 MiB attribute", "<orlavent><msg a=\"" + std::string(10 << 20, 'x') + "\">ok</msg></orlavent>", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplyNodeText(c.reply, "//orlavent/msg"), c.text) << c.name;
}

}  // namespace
}  // namespace orlavent
