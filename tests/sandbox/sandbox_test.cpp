#include "sandbox/sandbox.hpp"

#include <gtest/gtest.h>

#include "api/charset.hpp"
#include "api/reply_node.hpp"
#include "sandbox/form_decode.hpp"

namespace orlavent::sandbox {
namespace {

namespace http = boost::beast::http;

Request Post(const std::string& target, const std::string& body,
             const std::string& type = "application/x-www-form-urlencoded") {
  Request request{http::verb::post, target, 10};
  request.set(http::field::content_type, type);
  // The line break must not end up in the last value, even with no '&' before it: destino=123
  // below is reported as "123", with nothing after it.
  request.body() = body + "\r\n";
  // Comes after the body is set, because it derives Content-Length from it.
  request.prepare_payload();
  return request;
}

class SandboxTest : public ::testing::Test {
 protected:
  std::string Token() {
    const Response response = sandbox_.Handle(Post("/request_token", "client_id=demo&client_secret=demo&format=xml&"));
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(response.result(), http::status::ok);
    return ReplyNodeText(response.body(), "//oauth/access_token");
  }
  // The text of <msg>, as UTF-8.
  std::string Msg(const Request& request) {
    const Response response = sandbox_.Handle(request);
    // The sandbox answers 200 for a refused message or call as well, so only the text tells a
    // refusal from a success.
    EXPECT_EQ(response.result(), http::status::ok);
    return Cp1252ToUtf8(ReplyNodeText(response.body(), "//orlavent/msg"));
  }

  // Declared before sandbox_, so that it has its value before the clock given to the sandbox can
  // read it.
  Clock::time_point now_ = Clock::now();
  Sandbox sandbox_{Credentials{}, [this] { return now_; }};
};

TEST(DecodeForm, DecodesPairsAndRefusesBadEscapes) {
  const auto form = DecodeForm("a=1&texto=Ol%E1+mundo%0D%0A&vazio=&format=xml&\r\n");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->at("a"), "1");
  // '+' becomes a space and %E1 stays one raw byte: decoding does not convert the text to UTF-8.
  EXPECT_EQ(form->at("texto"), "Ol\xE1 mundo\r\n");
  // A name with nothing after '=' is kept with an empty value, not left out.
  EXPECT_EQ(form->at("vazio"), "");
  EXPECT_EQ(form->at("format"), "xml");
  // An escape with no digit, with one digit or with characters that are not hexadecimal refuses
  // the whole form, in a name as in a value.
  for (const char* bad : {"a=%", "a=%4", "a=%zz", "%=1"}) EXPECT_FALSE(DecodeForm(bad)) << bad;
  // Of a repeated name, the first value counts.
  EXPECT_EQ(DecodeForm("x=1&x=2")->at("x"), "1");
}

TEST_F(SandboxTest, IssuesRandomTokensForTheRightCredentialsOnly) {
  const std::string first = Token();
  const std::string second = Token();
  EXPECT_EQ(first.size(), 48u);
  EXPECT_NE(first, second);

  for (const char* body : {"client_id=demo&client_secret=errado&format=xml&", "client_id=outro&client_secret=demo",
                           "client_id=demo", "", "client_id=demo&client_secret=demoo",
                           // The secret's length counts: a prefix, nothing, the secret twice.
                           "client_id=demo&client_secret=dem", "client_id=demo&client_secret=",
                           "client_id=demo&client_secret=demodemo"}) {
    const Response response = sandbox_.Handle(Post("/request_token", body));
    EXPECT_EQ(response.result(), http::status::unauthorized) << body;
    EXPECT_EQ(Cp1252ToUtf8(ReplyNodeText(response.body(), "//oauth/error")), "Credenciais inválidas");
  }
}

TEST_F(SandboxTest, RepliesAreWindows1252AndSaySo) {
  const Response response = sandbox_.Handle(Post("/sms/send", "access_token=x&texto=t&tipo=texto&origem=1&destino=2"));
  EXPECT_EQ(response[http::field::content_type], "text/xml; charset=windows-1252");
  // Searching backwards from position 0 can only match at the start, so the declaration must open
  // the body.
  EXPECT_EQ(response.body().rfind("<?xml version=\"1.0\" encoding=\"windows-1252\"?>", 0), 0u);
  EXPECT_NE(response.body().find("inv\xE1lido"), std::string::npos);
}

TEST_F(SandboxTest, SaysWhatWasDoneOrWhatIsWrong) {
  const std::string token = Token();
  const std::string ok_numbers = "&origem=%2B55+11+3000-0000&destino=%2B5521999990000";
  const struct {
    std::string target, body, msg;
  } cases[] = {
      {"/sms/send", "access_token=" + token + "&texto=Oi&tipo=texto" + ok_numbers + "&format=xml&",
       "Mensagem enviada como SMS de +55 11 3000-0000 para +5521999990000."},
      {"/sms/send", "access_token=" + token + "&texto=Oi&tipo=voz" + ok_numbers,
       "Mensagem de voz enviada de +55 11 3000-0000 para +5521999990000."},
      {"/voz/call", "access_token=" + token + ok_numbers, "Chamada realizada de +55 11 3000-0000 para +5521999990000."},
      {"/sms/send", "access_token=desconhecido&texto=Oi&tipo=texto" + ok_numbers,
       "access_token inválido ou expirado. Obtenha um novo access_token."},
      {"/voz/call", "access_token=" + ok_numbers, "Campo obrigatório ausente: access_token."},
      {"/sms/send", "access_token=" + token + "&texto=&tipo=texto" + ok_numbers, "Campo obrigatório ausente: texto."},
      {"/sms/send", "access_token=" + token + "&texto=Oi&tipo=fax" + ok_numbers, "Tipo de mensagem inválido: fax. Use texto ou voz."},
      {"/voz/call", "access_token=" + token + "&origem=abc&destino=21999990000", "Número de origem inválido: abc."},
      {"/voz/call", "access_token=" + token + "&origem=21999990000&destino=123", "Número de destino inválido: 123."},
      // From 8 to 15 digits, and no more or fewer.
      {"/voz/call", "access_token=" + token + "&origem=12345678&destino=123456789012345",
       "Chamada realizada de 12345678 para 123456789012345."},
      {"/voz/call", "access_token=" + token + "&origem=1234567&destino=21999990000", "Número de origem inválido: 1234567."},
      {"/voz/call", "access_token=" + token + "&origem=21999990000&destino=1234567890123456",
       "Número de destino inválido: 1234567890123456."},
      {"/voz/call", "access_token=" + token + "&origem=21999990000&destino=%3Cb%3E%E7", "Número de destino inválido: <b>ç."},
  };
  for (const auto& c : cases) EXPECT_EQ(Msg(Post(c.target, c.body)), c.msg) << c.body;
}

TEST_F(SandboxTest, TokensExpireAfterAnHour) {
  const std::string token = Token();
  const std::string call = "access_token=" + token + "&origem=21999990000&destino=21999990001";
  now_ += std::chrono::minutes(59);
  EXPECT_EQ(Msg(Post("/voz/call", call)), "Chamada realizada de 21999990000 para 21999990001.");
  // Exactly 60 minutes after issue the token is already refused; the limit itself counts as
  // expired.
  now_ += std::chrono::minutes(1);
  EXPECT_EQ(Msg(Post("/voz/call", call)), "access_token inválido ou expirado. Obtenha um novo access_token.");
}

TEST_F(SandboxTest, KeepsAtMostTenThousandTokensDroppingTheOldest) {
  const auto valid = [this](const std::string& token) {
    return Msg(Post("/voz/call", "access_token=" + token + "&origem=21999990000&destino=21999990001")).starts_with("Chamada");
  };
  const std::string oldest = Token();
  // Sets the first token a minute apart from the others, so that it alone is the oldest.
  now_ += std::chrono::minutes(1);
  const std::string second = Token();
  // Starts at 2 for the two tokens already issued, so the store ends exactly full and the next
  // token is the first to push one out.
  for (std::size_t i = 2; i < Sandbox::kMaxTokens; ++i) Token();
  EXPECT_TRUE(valid(oldest));  // a full store still holds it
  now_ += std::chrono::minutes(1);
  const std::string newest = Token();
  EXPECT_FALSE(valid(oldest));
  EXPECT_TRUE(valid(second));
  EXPECT_TRUE(valid(newest));
  // Once the oldest have expired, new ones take their place, not the others'.
  now_ += std::chrono::minutes(59);
  // This is minute 61 of the test: the tokens of minute 1 are an hour old, while the newest, from
  // minute 2, has lasted 59 minutes. The expired ones make room for the next, so the newest must
  // survive it.
  EXPECT_FALSE(valid(second));
  const std::string after = Token();
  EXPECT_TRUE(valid(after));
  EXPECT_TRUE(valid(newest));
}

TEST(SandboxSecret, AnEmptySecretAcceptsNoOtherSecret) {
  Sandbox sandbox(Credentials{.client_id = "demo", .client_secret = ""});
  for (const char* body : {"client_id=demo&client_secret=x", "client_id=demo&client_secret=abc"}) {
    EXPECT_EQ(sandbox.Handle(Post("/request_token", body)).result(), http::status::unauthorized) << body;
  }
}

TEST_F(SandboxTest, AnswersOtherRequestsAsAnHttpServerDoes) {
  Request get{http::verb::get, "/sms/send", 11};
  const struct {
    Request request;
    http::status status;
  } cases[] = {
      {Post("/outra", ""), http::status::not_found},
      {Post("/request_token/", ""), http::status::not_found},
      {get, http::status::method_not_allowed},
      {Post("/request_token", "client_id=%zz"), http::status::bad_request},
      {Post("/request_token", "client_id=demo", "text/plain"), http::status::unsupported_media_type},
  };
  for (const auto& c : cases) EXPECT_EQ(sandbox_.Handle(c.request).result(), c.status) << c.request.target();
  // HTTP asks that a 405 name the methods the target does accept.
  EXPECT_EQ(sandbox_.Handle(get)[http::field::allow], "POST");
}

}  // namespace
}  // namespace orlavent::sandbox
