/*
 * Checks that a secret or token is masked in the text an operator reads about a failed call, while
 * words that merely contain it stay whole. The first two tests work on plain text: SecretStretches
 * or RequestSecretStretches finds the parts to hide and WithMasks puts asterisks in their place.
 * The later ones run a real client call against a ScriptedServer and compare the message and
 * details of the failure it ends in. Echoed and the small helpers before it rewrite a value in the
 * encodings a service may send back. Values and replies are built in Windows-1252, but failures
 * are compared as UTF-8, so expected text is converted first.
 */
#include "api/masking.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/actions.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/form_line.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/scripted_server.hpp"

namespace orlavent {
namespace {

using testing::Answer;
using testing::HttpReply;

std::string Cp(const char* utf8) { return Utf8ToCp1252(utf8); }

// The search resumes one byte after each hit, so overlapping occurrences count separately: "aa" is
// found twice in "aaa".
std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The ways a service may echo a value (Windows-1252 text).
enum class Echo { kRaw, kUpperHex, kLowerHex, kSpaceAs20, kTildeRaw, kUtf8Raw, kUtf8Escaped };
// The echo test loops over this list, so a new Echo value is exercised only once it is added here
// as well as to the enum and to Echoed.
constexpr Echo kEchoes[] = {Echo::kRaw,      Echo::kUpperHex, Echo::kLowerHex,   Echo::kSpaceAs20,
                            Echo::kTildeRaw, Echo::kUtf8Raw,  Echo::kUtf8Escaped};

// Lowers only the two characters after each percent sign, so letters of the value itself keep
// their case: "S%C3%A9" becomes "S%c3%a9". The bound on i covers text that ends inside an escape.
std::string LowerHex(std::string text) {
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    for (std::size_t i = at + 1; i <= at + 2 && i < text.size(); ++i) {
      if (text[i] >= 'A' && text[i] <= 'F') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
  }
  return text;
}

// Resumes after the inserted text, so a replacement that contains the searched part is not
// replaced again. The searched part must not be empty, because an empty one matches at every
// position and the loop would not end.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Takes a Windows-1252 value and returns the bytes a server would send for it. The variants start
// from FormValue's output and change one detail: kSpaceAs20 takes every + in the encoded text for
// a space, and kTildeRaw undoes the escape of ~. For kUtf8Escaped the conversion comes before the
// escaping, so é turns into the two escapes %c3%a9 instead of the single %E9.
std::string Echoed(std::string_view value, Echo echo) {
  switch (echo) {
    case Echo::kRaw: return std::string(value);
    case Echo::kUpperHex: return FormValue(value);
    case Echo::kLowerHex: return LowerHex(FormValue(value));
    case Echo::kSpaceAs20: return Replaced(FormValue(value), "+", "%20");
    case Echo::kTildeRaw: return Replaced(FormValue(value), "%7E", "~");
    case Echo::kUtf8Raw: return Cp1252ToUtf8(value);
    case Echo::kUtf8Escaped: return LowerHex(FormValue(Cp1252ToUtf8(value)));
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return {};
}

// A secret that begins or ends with a letter is left alone when another letter touches that end,
// even one written as an escape or in UTF-8. An end that is no letter has no such tie, which is
// why "/+=x" is masked right after an "a".
TEST(Masking, FindsEachSecretInEveryFormButNotInsideAWord) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> secrets;
    // True when the text was cut short, so its end may hold just the beginning of a secret. With
    // "s&t", the tail "s%2" is masked because & is escaped as %26; in a whole text such a tail is
    // left as it is.
    bool ends_early;
    // Stretches that overlap or touch give one mask: "ab-cd" and "cd-ef" share "cd" in "ab-cd-ef"
    // and leave a single "****". An escape is consumed once, so "50%2525" with the secret "50%"
    // loses "50%25" and keeps "25".
    std::string shown;
  } cases[] = {
      {"raw, each occurrence", "a=tok1 b=tok1", {"tok1"}, false, "a=**** b=****"},
      {"form-encoded", "client_secret=s%26cr+t%E9&x", {Cp("s&cr té")}, false, "client_secret=****&x"},
      {"lower-case hex", "k=s%26cr%20t%e9;", {Cp("s&cr té")}, false, "k=****;"},
      {"UTF-8, raw and escaped", "a=s%C3%A9 b=s\xC3\xA9 c=s%c3%a9", {Cp("sé")}, false, "a=**** b=**** c=****"},
      {"~ escaped or not", "a=x~y b=x%7Ey c=x%7ey", {"x~y"}, false, "a=**** b=**** c=****"},
      {"a one-letter secret", "te(x)t/html format=xml x", {"x"}, false, "te(****)t/html format=xml ****"},
      {"a three-letter one", "client_secret=sec&secret sec.", {"sec"}, false, "client_secret=****&secret ****."},
      {"inside a word, either side", "asec seca asecb", {"sec"}, false, "asec seca asecb"},
      {"next to an accented letter", Cp("ésec secç sec"), {"sec"}, false, Cp("ésec secç ****")},
      {"next to one written in UTF-8", "\xC3\xA9sec sec\xC3\xA7 %C3%A9sec", {"sec"}, false,
       "\xC3\xA9sec sec\xC3\xA7 %C3%A9sec"},
      {"next to an escaped space or slash", "a%20sec%2Fb", {"sec"}, false, "a%20****%2Fb"},
      {"next to an escaped letter", "%41sec", {"sec"}, false, "%41sec"},
      {"an end that is no letter binds nothing", "a/+=x", {"/+=x"}, false, "a****"},
      {"any case, ASCII", "a=TOK1 b=Tok1 c=tOk1 d=%54OK1", {"tok1"}, false, "a=**** b=**** c=**** d=****"},
      {"any case, Latin-1", Cp("a=SÉ b=sé c=Sé") + " d=S\xC3\x89 e=s%C3%a9 f=S%c9", {Cp("sÉ")}, false,
       "a=**** b=**** c=**** d=**** e=**** f=****"},
      {"a letter's case, not another letter", Cp("a=sê b=S×"), {Cp("sé"), Cp("s÷")}, false, Cp("a=sê b=S×")},
      {"two secrets, side by side", "tok1 sec2/tok1", {"sec2/", "tok1"}, false, "**** ****"},
      {"overlapping ones joined", "ab-cd-ef", {"ab-cd", "cd-ef"}, false, "****"},
      {"a raw % or %25", "a=50%25 b=50% c=50%2525", {"50%"}, false, "a=**** b=**** c=****25"},
      {"an empty secret masks nothing", "text", {""}, false, "text"},
      {"a control byte", "k=a\x01" "b;", {"a\x01" "b"}, false, "k=****;"},
      {"a beginning at the end, whole text", "x=tok", {"tok1"}, false, "x=tok"},
      {"a beginning at the end, cut text", "x=tok", {"tok1"}, true, "x=****"},
      {"a cut escape", "x=s%2", {"s&t"}, true, "x=****"},
      {"a cut inside a word", "x=atok", {"tok1"}, true, "x=atok"},
      {"no beginning at the cut", "x=ok", {"tok1"}, true, "x=ok"},
  };
  for (const auto& c : cases) {
    // A fresh set for each case, or the values of earlier cases would be masked here too.
    Secrets secrets;
    for (const std::string& value : c.secrets) secrets.Add(value);
    EXPECT_EQ(WithMasks(c.text, SecretStretches(c.text, secrets, c.ends_early)), c.shown) << c.what;
  }
}

TEST(Masking, TheRequestsSecretPairsByTheirPlaceAndNothingElse) {
  // The client_id equals the secret and texto contains both values, so masking by value instead of
  // by pair name would change them and fail the comparison.
  const std::string form = FormLine({{"client_id", "x"}, {"client_secret", "x"}, {"access_token", "a"}, {"texto", "xa"}});
  const std::string request = "POST /request_token HTTP/1.0\r\nAccept: text/html, */*\r\n\r\n" + form + "\r\n";
  EXPECT_EQ(WithMasks(request, RequestSecretStretches(request)),
            "POST /request_token HTTP/1.0\r\nAccept: text/html, */*\r\n\r\n"
            "client_id=x&client_secret=****&access_token=****&texto=xa&format=xml&\r\n");
  // A pair named so only inside another value is no pair.
  const std::string lookalike =
      "P\r\n\r\n" + FormLine({{"texto", "client_secret=x&access_token=y"}, {"client_secret", ""}}) + "\r\n";
  // Nothing may change: the names inside texto belong to its value, and the empty client_secret
  // has nothing to hide.
  EXPECT_EQ(WithMasks(lookalike, RequestSecretStretches(lookalike)), lookalike);
}

// A short secret or token is looked for only in what the server sent: the
// request line, the fixed headers and the record's own lines are the
// client's text, and masking them would give the value away.
TEST(Masking, AShortValueLeavesTheClientsOwnTextWhole) {
  // Each value also occurs in the client's own text, such as "127" in the address, "1.0" in the
  // request line and "xml" in the format pair.
  for (const std::string value : {"1", "/", " ", "xml", "html", "1.0", "127"}) {
    for (const bool is_token : {false, true}) {
      // The script holds one answer and each pass makes one call, so every pass needs its own
      // server.
      testing::ScriptedServer server({Answer("HTTP/1.0 401 denied\r\n\r\n")});
      const Service service = testing::ServiceAt(server.base_url());
      const auto failure = testing::BoxFailureOf([&] {
        if (is_token) {
          PlaceCall(service, value, "1130000000", "21999990000");
        } else {
          RequestToken(service, "demo", value);
        }
      });
      const std::string what = (is_token ? "token \"" : "secret \"") + value + "\"";
      const std::string form =
          is_token ? FormLine({{"access_token", value}, {"origem", "1130000000"}, {"destino", "21999990000"}})
                   : FormLine({{"client_id", "demo"}, {"client_secret", value}});
      // The record's heading gives the size of the request as sent, so the request is rebuilt with
      // the real value: "1" counts as one byte there although it is shown as four asterisks. The
      // pairs must keep the order in which the call sends them.
      const std::string request = PostRequest("127.0.0.1", is_token ? "/voz/call" : "/request_token", form);
      const std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
      EXPECT_NE(failure.details.find("---- Requisição (" + std::to_string(request.size()) + " bytes) ----\n" + head +
                                     (is_token ? "access_token=****&origem=1130000000&destino=21999990000&format=xml&\r\n"
                                               : "client_id=demo&client_secret=****&format=xml&\r\n")),
                std::string::npos)
          << what << "\n" << failure.details;
      EXPECT_NE(failure.details.find("Endereço:                    127.0.0.1:" + std::to_string(server.port()) + "\n"),
                std::string::npos)
          << what << "\n" << failure.details;
      // Even the value "1" leaves the 401 whole.
      EXPECT_EQ(failure.message, "401 denied.") << what;
    }
  }
}

// What the operator reads of a refused exchange that echoes the secret (a
// token request) or the token (an SMS) everywhere a server can: the box's
// message and the record hold it in no form, and every word that merely
// contains it is shown whole.
TEST(Masking, NoEchoOfTheSecretOrTheTokenReachesTheOperator) {
  // Thirteen bytes in Windows-1252 plus 27 make 40; in UTF-8 the é would take two bytes and give
  // 41. The space, ~, é and punctuation make the echo forms differ from one another.
  const std::string forty = Cp("S3cr3t/+=x ~é") + std::string(27, 'k');
  ASSERT_EQ(forty.size(), 40u);
  const std::string values[] = {"x", "sec", "S3cr3t/+=x", forty};
  for (const std::string& value : values) {
    for (const bool is_token : {false, true}) {
      std::string head = "HTTP/1.0 401 invalido: " + value + "\r\nContent-Type: text/html\r\n";
      // The letters on both sides bind the value into a longer word, so this line is expected back
      // unmasked, as is the x of "xml" when the value is "x".
      std::string body = "<erro>format=xml; word" + value + "word</erro>\n";
      std::string shown_head = "HTTP/1.0 401 invalido: ****\r\nContent-Type: text/html\r\n";
      std::string shown_body = "<erro>format=xml; word" + value + "word</erro>\n";
      for (const Echo echo : kEchoes) {
        const std::string echoed = Echoed(value, echo);
        head += "Echo: " + echoed + "\r\n";
        // However long the encoded form is, it must shrink to exactly one mask, with no leftover
        // of an escape.
        shown_head += "Echo: ****\r\n";
        body += "(" + echoed + ") v=" + echoed + "&\n";
        shown_body += "(****) v=****&\n";
      }
      const std::string reply = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      // The length stays that of the body as sent, because the server wrote that number before
      // anything was masked.
      shown_head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      testing::ScriptedServer server({Answer(reply)});
      const Service service = testing::ServiceAt(server.base_url());
      const auto failure = testing::BoxFailureOf([&] {
        if (is_token) {
          SendSms(service, value, "oi", "5511999990000", "5511999990001");
        } else {
          RequestToken(service, "demo", value);
        }
      });
      const std::string what = (is_token ? "token " : "secret ") + Cp1252ToUtf8(value);
      // The period follows the message as the server wrote it: it ended in a letter.
      EXPECT_EQ(failure.message, "401 invalido: ****.") << what;
      EXPECT_NE(failure.details.find(Cp1252ToUtf8(shown_head + shown_body)), std::string::npos)
          << what << "\n" << failure.details;
      EXPECT_NE(failure.details.find(is_token ? "access_token=****&" : "client_secret=****&"), std::string::npos)
          << what << "\n" << failure.details;
      // Beyond the one word that holds it, a long value is nowhere.
      if (value.size() > 3) {
        // Shorter values are exempt because they occur in ordinary text: "x" in "text/html" and
        // "sec" in "client_secret".
        EXPECT_EQ(Count(failure.details, Cp1252ToUtf8(value)), 1u) << what;
      }
    }
  }
}

// The value as a status-code token, and a token issued inside a reply that
// failed all the same: neither reaches the box or the record. The status
// line is masked whole before its token is quoted, so a value with a space
// is not quoted in part.
TEST(Masking, AStatusCodeTokenAndATokenIssuedInAFailedReply) {
  // Every element has to be a std::string, because the braced list takes its type from its
  // elements and would not compile with mixed ones.
  for (const std::string& secret : {std::string("x"), std::string("sec"), std::string("S3cr3t/+=x"),
                                    std::string("Pa ss"), "S3cr3t/+=x~" + std::string(29, 'k')}) {
    testing::ScriptedServer server({Answer("HTTP/1.0 " + secret + " Bad\r\n\r\n")});
    const auto code = testing::BoxFailureOf([&] {
      RequestToken(testing::ServiceAt(server.base_url()), "demo", secret);
    });
    // For "Pa ss", splitting the line at spaces before masking would have quoted 'Pa'.
    EXPECT_EQ(code.message, "'****' is not a valid integer value.") << secret;
    EXPECT_NE(code.details.find("HTTP/1.0 **** Bad"), std::string::npos) << code.details;
    if (secret.size() > 3) {
      EXPECT_EQ(code.details.find(secret), std::string::npos) << code.details;
    }
  }

  // Here the value to hide is not one the caller passed in: it becomes known from the reply's
  // access_token element, yet it must also be masked in the Location header that precedes it and
  // in the element that follows.
  testing::ScriptedServer server(
      {Answer(HttpReply("<oauth><access_token>issued-tok-1</access_token><eco>issued-tok-1</eco></oauth>",
                        "HTTP/1.0 200 OK", "Location: /x?t=issued-tok-1\r\n"))});
  const auto issued = testing::BoxFailureOf([&] {
    RequestToken(testing::ServiceAt(server.base_url()), "demo", "S3cr3t");
  });
  EXPECT_EQ(issued.message, "200 OK.");
  // Searches for the beginning of the token only, so a partly masked one fails as well.
  EXPECT_EQ(issued.details.find("issued-tok"), std::string::npos) << issued.details;
  EXPECT_NE(issued.details.find("Location: /x?t=****\r\n"), std::string::npos) << issued.details;
  EXPECT_NE(issued.details.find("<oauth><access_token>****</access_token><eco>****</eco></oauth>"), std::string::npos)
      << issued.details;
}

// The period rule reads the message as the server wrote it, masking comes
// after; an echo in another case is masked all the same.
TEST(Masking, ComesAfterThePeriodRuleAndIgnoresCase) {
  // "404 Not Found" ends in a letter and gains a period before "Found" is masked, giving "404 Not
  // ****."; a line that already ends in a period or an exclamation mark gains none.
  const struct {
    std::string secret;
    std::string status_line;
    std::string shown;
  } cases[] = {
      {"Found", "HTTP/1.0 404 Not Found", "404 Not ****."},
      {"MyS3cretValue", "HTTP/1.0 401 token MYS3CRETVALUE recusado.", "401 token **** recusado."},
      {"MyS3cretValue", "HTTP/1.0 401 token mys3cretvalue", "401 token ****."},
      {"MyS3cretValue", "HTTP/1.0 401 token mYs3CrEtVaLuE!", "401 token ****!"},
  };
  for (const auto& c : cases) {
    testing::ScriptedServer server({Answer(c.status_line + "\r\n\r\n")});
    const auto failure = testing::BoxFailureOf([&] {
      RequestToken(testing::ServiceAt(server.base_url()), "demo", c.secret);
    });
    EXPECT_EQ(failure.message, c.shown) << c.status_line;
  }
}

}  // namespace
}  // namespace orlavent
