#include "api/reply_node.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "api/charset.hpp"
#include "api/error.hpp"

namespace orlavent {
namespace {

constexpr const char* kMsg = "//orlavent/msg";
const std::string kNoElement = "A resposta do serviço não contém o elemento //orlavent/msg";

std::string FailureOf(std::string_view reply, const char* path = kMsg) {
  try {
    return "returned \"" + ReplyNodeText(reply, path) + "\"";
  } catch (const Error& e) {
    return Cp1252ToUtf8(e.what());
  }
}

TEST(ReplyNodeText, ReadsAWellFormedReplyAndNothingElse) {
  const struct {
    const char* name;
    std::string reply;
    const char* text;  // nullptr: no such element
  } cases[] = {
      {"plain", "<orlavent><msg>Mensagem enviada</msg></orlavent>", "Mensagem enviada"},
      {"first in document order",
       "<r><orlavent><x><msg>deep first</msg></x></orlavent><orlavent><msg>second</msg></orlavent>"
       "<orlavent><msg>third</msg></orlavent></r>",
       "second"},
      {"at any depth", "<a><b><orlavent><msg>fundo</msg></orlavent></b></a>", "fundo"},
      {"a match nested in a match", "<orlavent><msg>a<orlavent><msg>b</msg></orlavent>c</msg></orlavent>", "abc"},
      {"nested text and CDATA joined", "<orlavent><msg>a<b>b<c>c</c></b><![CDATA[<d>]]><!-- no -->e</msg></orlavent>",
       "abc<d>e"},
      {"whitespace between children kept", "<orlavent><msg>\n  <p>x</p>\n  <p>y</p>\n</msg></orlavent>",
       "\n  x\n  y\n"},
      {"entities and character references", "<orlavent><msg>a &amp; b &lt;&#233;&#x20AC;</msg></orlavent>",
       "a & b <\xE9\x80"},
      {"empty element", "<orlavent><msg/></orlavent>", ""},
      {"names compared with case",
       "<r><Orlavent><msg>no</msg></Orlavent><orlavent><MSG>no</MSG><msg>yes</msg></orlavent></r>", "yes"},
      {"accented Windows-1252 text", "<orlavent><msg a='\xE7'>Ol\xE1, a\xE7\xE3o \x80\x81\x9D\xFF</msg></orlavent>",
       "Ol\xE1, a\xE7\xE3o \x80\x81\x9D\xFF"},
      {"declaration naming UTF-8 does not steer", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><orlavent><msg>\xC3\xA7</msg></orlavent>",
       "\xC3\xA7"},
      {"declaration naming ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><orlavent><msg>\x80\xE7</msg></orlavent>",
       "\x80\xE7"},
      {"declaration naming UTF-16", "<?xml version='1.0' encoding='UTF-16'?><orlavent><msg>x</msg></orlavent>", "x"},
      {"outside Windows-1252 comes back as ?", "<orlavent><msg>&#937;&#x1F600;!</msg></orlavent>", "?" "?!"},
      {"line ends as XML reads them", "<orlavent><msg>a\r\nb\rc\nd&#13;e</msg></orlavent>", "a\nb\nc\nd\re"},
      {"misc around the root", "<?xml version='1.0'?>\n<!-- c --><?pi x?>\n<orlavent><msg>m</msg></orlavent>\n<!-- c -->\n",
       "m"},
      {"an internal entity expanded",
       "<!DOCTYPE orlavent [<!ENTITY org \"Orlavent &amp; cia\"><!ENTITY two \"&org;/&org;\">]>"
       "<orlavent><msg>&two;!</msg></orlavent>",
       "Orlavent & cia/Orlavent & cia!"},
      {"an external DTD is not loaded", "<!DOCTYPE orlavent SYSTEM \"file:///etc/passwd\"><orlavent><msg>m</msg></orlavent>",
       "m"},
      {"version 1.1 read as 1.0", "<?xml version='1.1'?><orlavent><msg>a</msg></orlavent>", "a"},
      // Not there, or not a well-formed document: no elements.
      {"no such element", "<orlavent><mensagem>x</mensagem></orlavent>", nullptr},
      {"no parent", "<msg>no parent</msg>", nullptr},
      {"not XML", "Internal error", nullptr},
      {"empty", "", nullptr},
      {"truncated", "<orlavent><msg>half parsed</msg>", nullptr},
      {"bare ampersand", "<orlavent><msg>a & b</msg></orlavent>", nullptr},
      {"undeclared entity", "<orlavent><msg>&foo;</msg></orlavent>", nullptr},
      {"two root elements", "<orlavent><msg>a</msg></orlavent><orlavent><msg>b</msg></orlavent>", nullptr},
      {"text before the root", "x<orlavent><msg>a</msg></orlavent>", nullptr},
      {"text after the root", "<orlavent><msg>a</msg></orlavent>x", nullptr},
      {"duplicate attribute", "<orlavent a='1' a='2'><msg>a</msg></orlavent>", nullptr},
      {"< in an attribute value", "<orlavent a='<'><msg>a</msg></orlavent>", nullptr},
      {"misplaced XML declaration", " <?xml version='1.0'?><orlavent><msg>a</msg></orlavent>", nullptr},
      {"control character", "<orlavent><msg>a\x01" "b</msg></orlavent>", nullptr},
      {"NUL character reference", "<orlavent><msg>a&#0;b</msg></orlavent>", nullptr},
      {"]]> in text", "<orlavent><msg>a]]>b</msg></orlavent>", nullptr},
      {"-- inside a comment", "<orlavent><!-- a -- b --><msg>a</msg></orlavent>", nullptr},
      {"mismatched end tag", "<orlavent><msg>a</msg></orlavnet>", nullptr},
      {"BOM-less UTF-16", std::string("<\0o\0r\0l\0a\0v\0e\0n\0t\0>\0<\0m\0s\0g\0>\0a\0<\0/\0m\0s\0g\0>\0<\0/\0o\0r\0l\0a\0v\0e\0n\0t\0>\0", 56), nullptr},
      {"FF FE and UTF-16", std::string("\xFF\xFE<\0o\0r\0l\0a\0v\0e\0n\0t\0>\0<\0m\0s\0g\0>\0a\0<\0/\0m\0s\0g\0>\0<\0/\0o\0r\0l\0a\0v\0e\0n\0t\0>\0", 58), nullptr},
      {"BOM-less UTF-16, big-endian", std::string("\0<\0o\0r\0l\0a\0v\0e\0n\0t\0>\0<\0m\0s\0g\0>\0a\0<\0/\0m\0s\0g\0>\0<\0/\0o\0r\0l\0a\0v\0e\0n\0t\0>", 56), nullptr},
      {"FE FF and UTF-16", std::string("\xFE\xFF\0<\0o\0r\0l\0a\0v\0e\0n\0t\0>\0<\0m\0s\0g\0>\0a\0<\0/\0m\0s\0g\0>\0<\0/\0o\0r\0l\0a\0v\0e\0n\0t\0>", 58), nullptr},
      {"a UTF-8 byte order mark, read as Windows-1252 text before the root", "\xEF\xBB\xBF<orlavent><msg>a</msg></orlavent>", nullptr},
      {"a skipped entity", "<!DOCTYPE orlavent SYSTEM \"x\"><orlavent><msg>T&foo;1</msg></orlavent>", nullptr},
      {"a skipped entity after a parameter entity reference",
       "<!DOCTYPE orlavent [<!ENTITY % p SYSTEM \"x\">%p;]><orlavent><msg>T&foo;1</msg></orlavent>", nullptr},
      {"version other than 1.x", "<?xml version='0.0'?><orlavent><msg>a</msg></orlavent>", nullptr},
      {"version 1. alone", "<?xml version='1.'?><orlavent><msg>a</msg></orlavent>", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf(c.reply), c.text ? "returned \"" + std::string(c.text) + "\"" : kNoElement) << c.name;
  }
  EXPECT_EQ(FailureOf("<oauth><token>t</token></oauth>", "//oauth/access_token"),
            "A resposta do serviço não contém o elemento //oauth/access_token");
  EXPECT_EQ(FailureOf("<a/>", "/orlavent/msg"), "Caminho de seleção inválido: /orlavent/msg");
}

TEST(ReplyNodeText, AReadableLocalFileNamedByAnEntityNeverAppears) {
  const auto path = std::filesystem::temp_directory_path() / ("orlavent-secret-" + std::to_string(::getpid()));
  std::ofstream(path) << "SEGREDO-LOCAL";
  const std::string uri = "file://" + path.string();
  const std::string replies[] = {
      "<!DOCTYPE orlavent [<!ENTITY xxe SYSTEM \"" + uri + "\">]><orlavent><msg>[&xxe;]</msg></orlavent>",
      "<!DOCTYPE orlavent [<!ENTITY % xxe SYSTEM \"" + uri + "\">%xxe;]><orlavent><msg>[]</msg></orlavent>",
      "<!DOCTYPE orlavent SYSTEM \"" + uri + "\"><orlavent><msg>[]</msg></orlavent>",
  };
  for (const auto& reply : replies) {
    const std::string outcome = FailureOf(reply);
    EXPECT_EQ(outcome.find("SEGREDO"), std::string::npos) << reply;
    EXPECT_TRUE(outcome == "returned \"[]\"" || outcome == kNoElement) << outcome;
  }
  // A reference to it is never read as nothing: the text would look whole.
  EXPECT_EQ(FailureOf(replies[0]), kNoElement);
  std::filesystem::remove(path);
}

TEST(ReplyNodeText, ReadsTheSameWhateverTheSliceBoundaries) {
  // Long enough to cross the parser's slices, with an accented byte and a
  // character reference on each side of every boundary.
  std::string text, want;
  for (int i = 0; i < 30'000; ++i) text += "a\xE7\xE3o &amp; ", want += "a\xE7\xE3o & ";
  const std::string reply = "<orlavent><pad a='" + std::string(100'000, 'x') + "'/><msg>" + text + "</msg></orlavent>";
  EXPECT_TRUE(ReplyNodeText(reply, kMsg) == want);
}

}  // namespace
}  // namespace orlavent
