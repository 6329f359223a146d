/*
 * Checks which text ReplyNodeText picks out of a reply, and what it reports when it cannot. Tables
 * of replies run through two helpers: ReadingOf gives the returned text or the Error's message,
 * and DetailsOf gives the reason kept beside that message. A reply that is malformed or refused
 * and one that merely lacks the element share one message, so the details are what tells them
 * apart. Later tests build replies around the nesting bound and of about a megabyte.
 */
#include "api/reply_node.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "api/bounds.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "tests/fixture/failure_of.hpp"

namespace orlavent {
namespace {

constexpr const char* kMsg = "//orlavent/msg";
const std::string kNoElement = "A resposta do serviço não contém o elemento //orlavent/msg";

std::string ReadingOf(std::string_view reply, const char* path = kMsg) {
  // A text comes back as returned "...", so an empty element cannot be mistaken for a failure.
  return testing::OutcomeOf([&] { return ReplyNodeText(reply, path); });
}

// The details of the Error, widened to UTF-8: why the reply was not read.
std::string DetailsOf(std::string_view reply) {
  try {
    // The result is dropped: getting past the catch means nothing was thrown, and (read) differs
    // from every reason the tables expect, the empty one included.
    ReplyNodeText(reply, kMsg);
  } catch (const Error& e) {
    EXPECT_EQ(e.Kind(), FailureKind::kReply);
    return Cp1252ToUtf8(e.report().reading_failure);
  }
  return "(read)";
}

TEST(ReplyNodeText, ReadsAWellFormedReplyAndNothingElse) {
  // A match is a msg directly under an orlavent, at whatever depth: "deep first" has an x between
  // the two and is passed over, so the first match is "second".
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
      {"predefined entities and character references, no declaration needed",
       "<orlavent><msg>a &amp; b &lt;&#231;&#x20AC;&gt;&quot;&apos;</msg></orlavent>", "a & b <\xE7\x80>\"'"},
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
      // A document type declaration, of any kind, is refused.
      {"a bare declaration", "<!DOCTYPE orlavent><orlavent><msg>m</msg></orlavent>", nullptr},
      {"an internal entity",
       "<!DOCTYPE orlavent [<!ENTITY org \"Orlavent &amp; cia\">]><orlavent><msg>&org;!</msg></orlavent>", nullptr},
      {"a default attribute", "<!DOCTYPE orlavent [<!ATTLIST msg a CDATA 'x'>]><orlavent><msg>m</msg></orlavent>",
       nullptr},
      {"an external DTD", "<!DOCTYPE orlavent SYSTEM \"file:///etc/passwd\"><orlavent><msg>m</msg></orlavent>", nullptr},
      {"a public identifier", "<!DOCTYPE orlavent PUBLIC \"-//x//y\" \"y.dtd\"><orlavent><msg>m</msg></orlavent>",
       nullptr},
      {"a skipped entity", "<!DOCTYPE orlavent SYSTEM \"x\"><orlavent><msg>T&foo;1</msg></orlavent>", nullptr},
      {"a skipped entity after a parameter entity reference",
       "<!DOCTYPE orlavent [<!ENTITY % p SYSTEM \"x\">%p;]><orlavent><msg>T&foo;1</msg></orlavent>", nullptr},
      {"version other than 1.x", "<?xml version='0.0'?><orlavent><msg>a</msg></orlavent>", nullptr},
      {"version 1. alone", "<?xml version='1.'?><orlavent><msg>a</msg></orlavent>", nullptr},
  };
  for (const auto& c : cases) {
    // The null test comes first because std::string cannot be built from a null pointer.
    EXPECT_EQ(ReadingOf(c.reply), c.text ? "returned \"" + std::string(c.text) + "\"" : kNoElement) << c.name;
  }
  EXPECT_EQ(ReadingOf("<oauth><token>t</token></oauth>", "//oauth/access_token"),
            "A resposta do serviço não contém o elemento //oauth/access_token");
  // A path that cannot be used is reported as such, not as a missing element; this one starts with
  // a single slash.
  EXPECT_EQ(ReadingOf("<a/>", "/orlavent/msg"), "Caminho de seleção inválido: /orlavent/msg");
}

TEST(ReplyNodeText, AReadableLocalFileNamedByAnEntityNeverAppears) {
  // The process id keeps test processes running at the same time from removing one another's file.
  const auto path = std::filesystem::temp_directory_path() / ("orlavent-secret-" + std::to_string(::getpid()));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a reply names it.
  std::ofstream(path) << "SEGREDO-LOCAL";
  const std::string uri = "file://" + path.string();
  // Three ways to pull the file in: a general entity used in the text, a parameter entity expanded
  // inside the declaration, and the external subset.
  const std::string replies[] = {
      "<!DOCTYPE orlavent [<!ENTITY xxe SYSTEM \"" + uri + "\">]><orlavent><msg>[&xxe;]</msg></orlavent>",
      "<!DOCTYPE orlavent [<!ENTITY % xxe SYSTEM \"" + uri + "\">%xxe;]><orlavent><msg>[]</msg></orlavent>",
      "<!DOCTYPE orlavent SYSTEM \"" + uri + "\"><orlavent><msg>[]</msg></orlavent>",
  };
  for (const auto& reply : replies) {
    EXPECT_EQ(ReadingOf(reply), kNoElement) << reply;
    // The details describe the failure and could quote the file, so they are searched too.
    EXPECT_EQ(DetailsOf(reply).find("SEGREDO"), std::string::npos) << reply;
  }
  std::filesystem::remove(path);
}

// The reason is Expat's, placed by line and column (characters, counted
// from 1); the message stays the one of a reply without the element.
TEST(ReplyNodeText, SaysWhyAndWhereAReplyWasNotRead) {
  // For a mismatched end tag the position is that of the name, not of the bracket. In the first
  // row two spaces and <a> fill columns 1 to 5, so </b> starts at 6 and its b is at 8. In the
  // second, 15 characters of tags and two accented letters put the b at 20; counting the letters
  // as UTF-8 bytes would give 22.
  const struct {
    const char* name;
    std::string reply;
    // Empty when the parsing itself succeeded. A reply that ends too early is placed just past its
    // last character: 22 characters give column 23.
    const char* details;
  } cases[] = {
      {"mismatched tag on line 3", "<orlavent>\n<msg>\n  <a></b></msg></orlavent>",
       "XML mal formado na linha 3, coluna 8: mismatched tag"},
      {"columns count characters, not bytes", "<orlavent><msg>\xE7\xE3</b>",
       "XML mal formado na linha 1, coluna 20: mismatched tag"},
      {"undeclared entity", "<orlavent><msg>&foo;</msg></orlavent>",
       "XML mal formado na linha 1, coluna 16: undefined entity"},
      {"truncated", "<orlavent><msg>a</msg>", "XML mal formado na linha 1, coluna 23: no element found"},
      {"empty", "", "XML mal formado na linha 1, coluna 1: no element found"},
      {"NUL among the first bytes", std::string("<\0a/>", 4),
       "XML mal formado na linha 1, coluna 2: not well-formed (invalid token)"},
      {"junk after the root", "<orlavent><msg>a</msg></orlavent>\n<x/>",
       "XML mal formado na linha 2, coluna 1: junk after document element"},
      {"a document type declaration", "<?xml version='1.0'?>\n<!DOCTYPE orlavent [<!ENTITY a 'b'>]><orlavent/>",
       "XML recusado na linha 2, coluna 20: declaração de tipo de documento (<!DOCTYPE) não aceita"},
      {"an unknown version", "<?xml version='2.0'?><orlavent/>", "XML recusado na linha 1, coluna 1: versão de XML 2.0 desconhecida"},
      {"well-formed, only without the element", "<orlavent><outro/></orlavent>", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadingOf(c.reply), kNoElement) << c.name;
    EXPECT_EQ(DetailsOf(c.reply), c.details) << c.name;
  }
}

// `levels` elements nested, the wanted one the deepest, with `after` more
// nested after it inside its parent.
std::string Nested(std::size_t levels, std::size_t after = 0) {
  // Opens levels - 2 wrappers, then orlavent and msg as the last two levels, so levels must be at
  // least 2. The elements counted by after start beside msg and reach down to level levels - 1 +
  // after.
  std::string reply;
  for (std::size_t i = 2; i < levels; ++i) reply += "<a>";
  reply += "<orlavent><msg>ok</msg>";
  for (std::size_t i = 0; i < after; ++i) reply += "<b>";
  for (std::size_t i = 0; i < after; ++i) reply += "</b>";
  reply += "</orlavent>";
  for (std::size_t i = 2; i < levels; ++i) reply += "</a>";
  return reply;
}

TEST(ReplyNodeText, ReadsElementsNestedToTheDepthBoundAndNoDeeper) {
  EXPECT_EQ(ReplyNodeText(Nested(kXmlDepthBound), kMsg), "ok");
  // Here orlavent is at level 2, and 998 elements below it reach level 1000, which is still
  // accepted.
  EXPECT_EQ(ReplyNodeText(Nested(3, kXmlDepthBound - 2), kMsg), "ok");
  // Its elements are never closed, but the refusal at the 1001st comes before the missing end tags
  // can matter.
  std::string megabyte;
  while (megabyte.size() + 3 <= kReplyBodyBound) megabyte += "<a>";
  // Refused where the element one too deep starts.
  const struct {
    const char* name;
    std::string reply;
    // The columns follow from the tag lengths. First row: 999 wrappers of 3 characters and 10 for
    // orlavent fill 3007, so msg, at level 1001, starts at 3008. Second row: 26 characters up to
    // the end of msg and 998 b tags fill 3020, so the 999th starts at 3021. Third row: 1000 tags
    // fill 3000.
    std::string details;
  } cases[] = {
      {"one level too deep, the element the deepest", Nested(kXmlDepthBound + 1),
       "XML recusado na linha 1, coluna 3008: mais de 1000 elementos aninhados"},
      {"one level too deep after the element", Nested(3, kXmlDepthBound - 1),
       "XML recusado na linha 1, coluna 3021: mais de 1000 elementos aninhados"},
      {"a megabyte of nesting", megabyte, "XML recusado na linha 1, coluna 3001: mais de 1000 elementos aninhados"},
  };
  for (const auto& c : cases) {
    // The second row is refused after a complete match has gone by, and its text must not be
    // returned.
    EXPECT_EQ(ReadingOf(c.reply), kNoElement) << c.name;
    EXPECT_EQ(DetailsOf(c.reply), c.details) << c.name;
  }
}

TEST(ReplyNodeText, ReadsAReplyAsLargeAsTheBodyBound) {
  // Accented bytes and references throughout, and the very last character of
  // the text just before its end tag.
  std::string text, want;
  while (text.size() < 900'000) text += "a\xE7\xE3o &amp; &#231;\r\n", want += "a\xE7\xE3o & \xE7\n";
  text += "!", want += "!";
  // Each repeated unit is 19 bytes and yields 9, as both references shrink to one character and CR
  // LF to LF. With 47,369 units and the padding the reply is 1,000,055 bytes.
  const std::string reply = "<orlavent><pad a='" + std::string(100'000, 'x') + "'/><msg>" + text + "</msg></orlavent>";
  ASSERT_LE(reply.size(), std::size_t{1} << 20);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of over 400,000 bytes.
  EXPECT_TRUE(ReplyNodeText(reply, kMsg) == want);
}

}  // namespace
}  // namespace orlavent
