/*
 * Runs the token, SMS, voice and call actions against a scripted local server and checks both ends
 * of the exchange: the value handed back and the exact bytes posted. ExpectedRequest builds the
 * whole request from a target and a form line, so a change in header order, escaping or pair order
 * shows up as a mismatch. Each server object holds its replies in order and keeps the last request
 * for inspection.
 */
#include "api/actions.hpp"

#include <gtest/gtest.h>

#include "api/charset.hpp"
#include "api/error.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/scripted_server.hpp"

namespace orlavent {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::HttpReply;
using testing::ScriptedServer;
using testing::XmlMessage;

// The length is the form line plus 2, because the closing CR LF counts as part of the body. The
// Host header carries no port, although the server listens on one.
std::string ExpectedRequest(const std::string& target, const std::string& form_line) {
  return "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: text/html, */*\r\n"
         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(form_line.size() + 2) + "\r\n\r\n" + form_line + "\r\n";
}

class Actions : public ::testing::Test {
 protected:
  Service ServiceFor(const ScriptedServer& server) const {
    return testing::ServiceAt(server.base_url());
  }
};

// The trailing space is part of the 49 bytes, because the token is appended to the prefix with
// nothing in between.
TEST_F(Actions, TokenPrefixIsExactlyAsTheServiceClientShowsIt) {
  EXPECT_EQ(kTokenPrefix.size(), 49u);
  EXPECT_EQ(kTokenPrefix.back(), ' ');
}

// In the form a space becomes "+", so a literal "+" has to travel as %2B and "&" as %26, or the
// secret would be split or altered.
TEST_F(Actions, RequestTokenPostsTheCredentialsAndReturnsTheToken) {
  ScriptedServer server({Answer(HttpReply("<oauth><access_token>tok-123</access_token></oauth>"))});
  const TokenResult result = RequestToken(ServiceFor(server), "meu id", "s&gredo+");
  EXPECT_EQ(result.information, "Login realizado com sucesso, seu access_token e: tok-123");
  EXPECT_EQ(result.token, "tok-123");
  EXPECT_EQ(server.last_request(),
            ExpectedRequest("/request_token", "client_id=meu+id&client_secret=s%26gredo%2B&format=xml&"));
}

// "client_id=&" is 11 bytes, "client_secret=&" 15 and "format=xml&" 11; with CR LF that makes 39.
// Empty values keep their names in the form.
TEST_F(Actions, EmptyCredentialsMakeAThirtyNineByteBody) {
  ScriptedServer server({Answer(HttpReply("<oauth><access_token>t</access_token></oauth>"))});
  RequestToken(ServiceFor(server), "", "");
  const std::string request = server.last_request();
  EXPECT_NE(request.find("Content-Length: 39\r\n\r\nclient_id=&client_secret=&format=xml&\r\n"), std::string::npos)
      << request;
}

// An element that is present but empty counts as success; one that is absent is a failure, as
// FailuresComeBackUnchanged shows.
TEST_F(Actions, AnEmptyTokenElementGivesTheBarePrefix) {
  ScriptedServer server({Answer(HttpReply("<oauth><access_token></access_token></oauth>"))});
  const TokenResult result = RequestToken(ServiceFor(server), "a", "b");
  EXPECT_EQ(result.information, kTokenPrefix);
  EXPECT_EQ(result.token, "");
}

TEST_F(Actions, MessagesAndCallsPostTheirPairsInOrder) {
  // The reply carries two messages, and every case expects the first.
  const std::string reply =
      HttpReply("<r>" + XmlMessage("Mensagem enviada") + "<orlavent><msg>second</msg></orlavent></r>");
  // Actions take Windows-1252 text, so each accented letter is one escaped byte: "á" becomes %E1
  // and "€" becomes %80.
  const std::string text = Utf8ToCp1252("Olá,\r\nção €");
  const struct {
    const char* name;
    std::function<std::string(const Service&)> run;
    std::string target;
    std::string form_line;
  } cases[] = {
      {"sms", [&](const Service& s) { return SendSms(s, "tk", text, "+551130000000", "+5511 9"); }, "/sms/send",
       "access_token=tk&texto=Ol%E1%2C%0D%0A%E7%E3o+%80&tipo=texto&origem=%2B551130000000&destino=%2B5511+9&format=xml&"},
      {"voice", [&](const Service& s) { return SendVoice(s, "tk", "oi", "1", "2"); }, "/sms/send",
       "access_token=tk&texto=oi&tipo=voz&origem=1&destino=2&format=xml&"},
      {"call", [&](const Service& s) { return PlaceCall(s, "tk", " 1 ", "2"); }, "/voz/call",
       "access_token=tk&origem=+1+&destino=2&format=xml&"},
      {"sms with empty fields", [&](const Service& s) { return SendSms(s, "", "", "", ""); }, "/sms/send",
       "access_token=&texto=&tipo=texto&origem=&destino=&format=xml&"},
      {"sms whose text says tipo=voz", [&](const Service& s) { return SendSms(s, "", "&tipo=voz", "", ""); },
       "/sms/send", "access_token=&texto=%26tipo%3Dvoz&tipo=texto&origem=&destino=&format=xml&"},
      {"call with empty token", [&](const Service& s) { return PlaceCall(s, "", "1", "2"); }, "/voz/call",
       "access_token=&origem=1&destino=2&format=xml&"},
  };
  // A new server for each case keeps last_request tied to that case alone.
  for (const auto& c : cases) {
    ScriptedServer server({Answer(reply)});
    EXPECT_EQ(c.run(ServiceFor(server)), "Mensagem enviada") << c.name;
    EXPECT_EQ(server.last_request(), ExpectedRequest(c.target, c.form_line)) << c.name;
  }
}

// The byte 0xE1 must come back unconverted, and an empty message is a result, not a failure.
TEST_F(Actions, ShowTheServicesWordsWhateverTheySay) {
  ScriptedServer server({Answer(HttpReply(XmlMessage("Token inv\xE1lido"))), Answer(HttpReply(XmlMessage("")))});
  EXPECT_EQ(SendSms(ServiceFor(server), "x", "t", "1", "2"), "Token inv\xE1lido");
  EXPECT_EQ(PlaceCall(ServiceFor(server), "x", "1", "2"), "");
}

// The inner handler checks the text and rethrows, so that EXPECT_THROW still sees the exception.
// The second reply has a success status but lacks the token element, so the failure comes from
// reading the XML.
TEST_F(Actions, FailuresComeBackUnchanged) {
  ScriptedServer server({Answer(HttpReply("", "HTTP/1.1 401 Unauthorized")), Answer(HttpReply("<oauth/>"))});
  EXPECT_THROW(
      {
        try {
          RequestToken(ServiceFor(server), "a", "b");
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "401 Unauthorized");
          throw;
        }
      },
      Error);
  try {
    RequestToken(ServiceFor(server), "a", "b");
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(Cp1252ToUtf8(e.what()), "A resposta do serviço não contém o elemento //oauth/access_token");
  }
}

}  // namespace
}  // namespace orlavent
