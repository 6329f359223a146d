#include "api/reply_node.hpp"

#include <gtest/gtest.h>

#include "api/charset.hpp"
#include "api/error.hpp"

namespace orlavent {
namespace {

constexpr const char* kMsg = "//orlavent/msg";

TEST(ReplyNodeText, TakesTheTextBeneathTheFirstMatch) {
  const struct {
    const char* name;
    std::string reply;
    std::string text;
  } cases[] = {
      {"plain", "<orlavent><msg>Mensagem enviada</msg></orlavent>", "Mensagem enviada"},
      {"first in document order",
       "<r><orlavent><x><msg>deep first</msg></x></orlavent><orlavent><msg>second</msg></orlavent>"
       "<orlavent><msg>third</msg></orlavent></r>",
       "second"},
      {"at any depth", "<a><b><orlavent><msg>fundo</msg></orlavent></b></a>", "fundo"},
      {"nested text and CDATA joined", "<orlavent><msg>a<b>b<c>c</c></b><![CDATA[<d>]]><!-- no -->e</msg></orlavent>",
       "abc<d>e"},
      {"whitespace between children kept", "<orlavent><msg>\n  <p>x</p>\n  <p>y</p>\n</msg></orlavent>",
       "\n  x\n  y\n"},
      {"entities and character references", "<orlavent><msg>a &amp; b &lt;&#233;&#x20AC;</msg></orlavent>",
       "a & b <\xE9\x80"},
      {"empty element", "<orlavent><msg/></orlavent>", ""},
      {"names compared with case", "<Orlavent><msg>no</msg></Orlavent><orlavent><MSG>no</MSG><msg>yes</msg></orlavent>",
       "yes"},
      {"declaration naming UTF-8 does not steer", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><orlavent><msg>\xC3\xA7</msg></orlavent>",
       "\xC3\xA7"},
      {"declaration naming ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><orlavent><msg>\x80\xE7</msg></orlavent>",
       "\x80\xE7"},
      {"outside Windows-1252 comes back as ?", "<orlavent><msg>&#937;&#x1F600;!</msg></orlavent>", "?" "?!"},
      {"line breaks normalised as XML says", "<orlavent><msg>a\r\nb</msg></orlavent>", "a\nb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplyNodeText(c.reply, kMsg), c.text) << c.name;
  }
}

TEST(ReplyNodeText, DoesNotExpandDeclaredEntities) {
  const std::string reply =
      "<!DOCTYPE orlavent [<!ENTITY xxe SYSTEM \"file:///etc/passwd\"><!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<orlavent><msg>&xxe;&b;</msg></orlavent>";
  EXPECT_EQ(ReplyNodeText(reply, kMsg), "&xxe;&b;");
}

TEST(ReplyNodeText, FailsWhenNothingMatches) {
  const std::string expected = "A resposta do serviço não contém o elemento //orlavent/msg";
  const std::string replies[] = {
      "<orlavent><mensagem>x</mensagem></orlavent>",
      "<msg>no parent</msg>",
      "Internal error",
      "",
      "<orlavent><msg>half parsed</msg>",  // well-formed up to here: still not a document
  };
  for (const auto& reply : replies) {
    try {
      ReplyNodeText(reply, kMsg);
      ADD_FAILURE() << "no failure for " << reply;
    } catch (const Error& e) {
      EXPECT_EQ(Cp1252ToUtf8(e.what()), expected) << reply;
    }
  }
}

}  // namespace
}  // namespace orlavent
