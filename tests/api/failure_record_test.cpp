// What a failure carries behind its message: the record of the exchange, read
// through the real exchange and the actions against a scripted server.
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/actions.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/exchange.hpp"
#include "api/form_line.hpp"
#include "api/presenter.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/scoped_env.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "tests/fixture/test_pki.hpp"
#include "tests/fixture/tls_server.hpp"

namespace orlavent {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Failure;
using testing::FailureOf;
using testing::FailureWithDetailsOf;
using testing::HttpReply;
using testing::ScriptedServer;
using testing::XmlMessage;

// The value of one labelled line of the record's header block, up to its
// line end; "(none)" when the record has no such line.
std::string FieldOf(const std::string& details, const std::string& label) {
  // Keeps the text up to and including the first newline of the blank line, so the last line in
  // head ends in a newline like the others. With no blank line, npos + 1 wraps to 0, head is empty
  // and the result is (none).
  const std::string head = details.substr(0, details.find("\n\n") + 1);
  // Jumps from line start to line start, so a label matches at the beginning of a line and not
  // inside another value. After the last newline, at equals head.size() and the loop stops.
  for (std::size_t at = 0; at < head.size(); at = head.find('\n', at) + 1) {
    if (head.compare(at, label.size() + 1, label + ":") != 0) continue;
    // Skips the spaces that pad the values into a column. For an empty value this stops at the
    // newline and the returned string is empty.
    const std::size_t value = head.find_first_not_of(' ', at + label.size() + 1);
    return head.substr(value, head.find('\n', value) - value);
  }
  return "(none)";
}

// Puts the server's address in place of each %s; text without one comes back unchanged. The search
// resumes behind the inserted address, so what was put in is not searched again.
std::string WithPeer(std::string text, const std::string& peer) {
  for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + peer.size())) {
    text.replace(at, 2, peer);
  }
  return text;
}

using Action = std::function<void(const Service&)>;

void Post(const Service& service) { ApiPost(service, "p", "a=1&format=xml&"); }

// Frames the pieces as a chunked reply: a hexadecimal size line before each, and a zero-size chunk
// at the end. A piece of 6 bytes thus follows a line reading 6, which the record must not show. An
// empty piece would end the body early.
std::string Chunked(const std::string& status_line, const std::vector<std::string>& chunks) {
  std::string reply = status_line + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& chunk : chunks) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    reply.append(size).append("\r\n").append(chunk).append("\r\n");
  }
  return reply + "0\r\n\r\n";
}

// The message stays short while the details carry the address, the request and the reply as far as
// it came. The label Interrompida em tells whether the exchange stopped midway: it is absent when
// the reply was read to its end or its body cut by length at the capture limit, and names the step
// when the peer broke off or a limit expired.
TEST(FailureRecord, EachFailureKeepsItsMessageAndCarriesWhatHappened) {
  const std::string xml_400 = "<erro><msg>destino ausente</msg></erro>";
  const std::string big(200'000, 'e');
  // Exactly the part of big that a record keeps. The cases look for kept and for the absence of
  // kept plus one more character, which together pin the cut to the byte.
  const std::string kept(kBodyCapture, 'e');
  const struct {
    const char* what;
    ScriptedServer::Reply reply;
    Action run;
    std::string message;
    // Field label and the start of its value in the record's header block
    // ("(none)": absent; "": present).
    std::vector<std::pair<std::string, std::string>> fields;
    // Parts that must occur in the details, with %s standing for the server's address; the entries
    // of not_shown are searched for as written.
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
  } cases[] = {
      {"400 with an XML body",
       Answer(HttpReply(xml_400, "HTTP/1.1 400 Bad Request", "Content-Type: text/xml\r\n")),
       Post,
       "400 Bad Request",
       {{"Início", ""}, {"Endereço", "%s"}, {"Interrompida em", "(none)"}, {"Resposta inteira", ""}},
       {"---- Requisição (199 bytes) ----\nPOST /p HTTP/1.0\r\nHost: 127.0.0.1\r\n",
        "\r\na=1&format=xml&\r\n\n---- Resposta ----\n"
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/xml\r\nContent-Length: 39\r\n\r\n" + xml_400 + "\n"},
       {}},
      {"500 with a chunked body",
       Answer(Chunked("HTTP/1.1 500 Internal Server Error", {"<erro>", "falha ", "interna</erro>"})),
       Post,
       "500 Internal Server Error",
       {{"Interrompida em", "(none)"}},
       {"HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n<erro>falha interna</erro>\n"},
       {"6\r\n", "cortado"}},
      {"404 whose connection breaks mid-body",
       Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n<erro>incomp"),
       Post,
       "404 Not Found",
       {{"Interrompida em", "corpo, após "}, {"Motivo", "Falha ao receber a resposta de %s"}},
       {"A conexão foi encerrada antes do fim da resposta",
        "Content-Length: 100\r\n\r\n<erro>incomp\n"},
       {"Resposta inteira"}},
      {"302 with a Location",
       Answer(HttpReply("movido", "HTTP/1.1 302 Found", "Location: http://127.0.0.1:1/outro\r\n")),
       Post,
       "302 Found",
       {{"Interrompida em", "(none)"}},
       {"Location: http://127.0.0.1:1/outro\r\n", "\r\n\r\nmovido\n"},
       {}},
      {"2xx with a Location",
       Answer(HttpReply("<novo/>", "HTTP/1.1 201 Created", "Location: /novo\r\n")),
       Post,
       "201 Created",
       {},
       {"HTTP/1.1 201 Created\r\nLocation: /novo\r\nContent-Length: 7\r\n\r\n<novo/>\n"},
       {}},
      {"a reply without the element",
       Answer(HttpReply("<orlavent><outro>x</outro></orlavent>")),
       [](const Service& s) { PlaceCall(s, "tok-chamada", "1", "2"); },
       "A resposta do serviço não contém o elemento //orlavent/msg",
       {{"Endereço", "%s"}, {"Interrompida em", "(none)"}},
       {"POST /voz/call HTTP/1.0\r\n", "HTTP/1.0 200 OK\r\nContent-Length: 37\r\n\r\n<orlavent><outro>x</outro></orlavent>\n"},
       {}},
      {"a reply that is not XML",
       Answer(HttpReply(Utf8ToCp1252("<html><body>Manutenção & cia</body>"), "HTTP/1.1 200 OK",
                        "Content-Type: text/html\r\n")),
       [](const Service& s) { RequestToken(s, "id", "segredo-id"); },
       "A resposta do serviço não contém o elemento //oauth/access_token",
       {},
       {"Content-Type: text/html\r\n", "\r\n\r\n<html><body>Manutenção & cia</body>\n"},
       {}},
      {"a refused reply that stalls after its status line",
       {ScriptedServer::Send{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 50\r\n\r\n<erro>"},
        ScriptedServer::Stall{}},
       Post,
       "503 Service Unavailable",
       {{"Interrompida em", "corpo, após "},
        {"Motivo", "Leitura encerrada: uma resposta recusada é lida por no máximo 200,0 ms após a linha de status"}},
       {"Content-Length: 50\r\n\r\n<erro>\n"},
       {}},
      {"a refused reply with a malformed header",
       Answer("HTTP/1.1 401 Unauthorized\r\nContent-Length: 1, 2\r\n\r\n<erro/>"),
       Post,
       "401 Unauthorized",
       {{"Interrompida em", "cabeçalhos, após "}, {"Motivo", "Resposta HTTP inválida de %s"}},
       {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 1, 2\r\n\r\n<erro/>"},
       {}},
      {"a status code that is not a number",
       Answer("HTTP/1.1 abc OK\r\nContent-Length: 3\r\n\r\nxyz"),
       Post,
       "'abc' is not a valid integer value",
       {{"Interrompida em", "(none)"}},
       {"HTTP/1.1 abc OK\r\nContent-Length: 3\r\n\r\nxyz\n"},
       {}},
      {"a refused body longer than is kept, by length",
       Answer(HttpReply(big, "HTTP/1.1 500 Erro")),
       Post,
       "500 Erro",
       {{"Interrompida em", "(none)"}},
       {"\r\n\r\n" + kept + "\n---- corpo cortado em 64 KiB; tamanho anunciado: 200000 bytes ----\n"},
       {kept + "e"}},
      {"a refused body longer than is kept, until the close",
       Answer("HTTP/1.0 500 Erro\r\n\r\n" + big),
       Post,
       "500 Erro",
       {},
       {"\r\n\r\n" + kept + "\n---- corpo cortado em 64 KiB; tamanho: mais de 64 KiB ----\n"},
       {kept + "e"}},
      {"a success that breaks off mid-body",
       Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
       Post,
       "Falha ao receber a resposta de %s\nA conexão foi encerrada antes do fim da resposta",
       {{"Interrompida em", "corpo, após "}},
       {"Content-Length: 10\r\n\r\nabc\n"},
       {}},
      {"a time-out before the status line",
       {ScriptedServer::Stall{}},
       Post,
       "Tempo esgotado aguardando a resposta de %s",
       {{"Endereço", "%s"},
        {"Interrompida em", "linha de status, após "},
        {"Motivo", "Tempo esgotado aguardando a resposta de %s"}},
       {"---- Resposta ----\n(nenhum byte recebido)\n",
        "---- Requisição (199 bytes) ----\n"},
       {"Espera pela linha de status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server({c.reply});
    const std::string peer = "127.0.0.1:" + std::to_string(server.port());
    Service service{.base_url = server.base_url(), .connect_limit = 10s, .reply_limit = 10s};
    // Applies once a refused status line has arrived; the stalling 503 case expects to find it in
    // the record as 200,0 ms.
    service.refusal_read_limit = 200ms;
    // A reply that begins with a stall never delivers a status line, so the reply limit has to end
    // it and is shortened. The 503 that stalls later begins with a Send and keeps 10 s; finishing
    // inside 5 s then shows that the refusal limit ended it.
    if (std::holds_alternative<ScriptedServer::Stall>(c.reply.front())) service.reply_limit = 300ms;

    const auto start = std::chrono::steady_clock::now();
    const Failure failure = FailureWithDetailsOf([&] { c.run(service); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(failure.message, WithPeer(c.message, peer));
    EXPECT_EQ(server.connections(), 1u);
    for (const auto& [label, value] : c.fields) {
      const std::string field = FieldOf(failure.details, label);
      // An empty expected value asks for the label's presence alone. The expected text (none)
      // needs no branch of its own, because FieldOf returns just that for a missing label.
      EXPECT_TRUE(value.empty() ? field != "(none)" : field.starts_with(WithPeer(value, peer)))
          << label << ": " << field << "\n" << failure.details;
    }
    for (const std::string& part : c.shown) {
      EXPECT_NE(failure.details.find(WithPeer(part, peer)), std::string::npos)
          << part << "\n----\n" << failure.details.substr(0, 2000);
    }
    for (const std::string& part : c.not_shown) {
      EXPECT_EQ(failure.details.find(part), std::string::npos) << part;
    }
  }
}

// In these failures no request goes out, so the record must name the step reached and the
// addresses known by then: one for a refused connect, none when the lookup fails, and both when a
// name has two endpoints.
TEST(FailureRecord, NetworkFailuresNameTheStepTheAddressAndTheTimeSpent) {
  const testing::UnusedPort closed;
  const std::string peer = "127.0.0.1:" + std::to_string(closed.port());
  const Failure refused = FailureWithDetailsOf([&] { Post(Service{.base_url = "http://" + peer + "/"}); });
  EXPECT_EQ(refused.message, "Não foi possível conectar a " + peer + "\nConnection refused");
  EXPECT_EQ(FieldOf(refused.details, "Endereço"), peer);
  EXPECT_TRUE(FieldOf(refused.details, "Interrompida em").starts_with("conexão, após ")) << refused.details;
  EXPECT_EQ(FieldOf(refused.details, "Motivo"), "Não foi possível conectar a " + peer);
  // The record shows the request although it never left, marked as not sent. With no reply there
  // is no Resposta part at all.
  EXPECT_NE(refused.details.find("---- Requisição (não enviada) ----\nPOST /p HTTP/1.0\r\n"), std::string::npos);
  EXPECT_EQ(refused.details.find("Resposta"), std::string::npos);

  Service unknown{.base_url = "http://desconhecido.teste/"};
  unknown.lookup = [](const std::string& host, std::uint16_t) -> Endpoints {
    Fail("Não foi possível resolver o nome " + host + "\nName or service not known");
  };
  const Failure lookup = FailureWithDetailsOf([&] { Post(unknown); });
  EXPECT_EQ(lookup.message, "Não foi possível resolver o nome desconhecido.teste\nName or service not known");
  EXPECT_TRUE(FieldOf(lookup.details, "Interrompida em").starts_with("resolução do nome, após ")) << lookup.details;
  EXPECT_EQ(FieldOf(lookup.details, "Endereço"), "(none)");

  // A name that resolves to two addresses, neither listening: both are named.
  Service two{.base_url = "http://dois.teste:" + std::to_string(closed.port()) + "/"};
  // Both endpoints use the closed port, so neither can take the connection. The record lists them
  // in the order of the lookup, with the IPv6 address in brackets to set it off from the port.
  two.lookup = [](const std::string&, std::uint16_t port) {
    return Endpoints{{boost::asio::ip::make_address("127.0.0.1"), port}, {boost::asio::ip::make_address("::1"), port}};
  };
  const Failure both = FailureWithDetailsOf([&] { Post(two); });
  EXPECT_EQ(FieldOf(both.details, "Endereço"),
            "127.0.0.1:" + std::to_string(closed.port()) + ", [::1]:" + std::to_string(closed.port()));
}

// Over https the handshake is a step of its own: timed when it succeeded,
// named when it is where the exchange stopped.
TEST(FailureRecord, TheTlsHandshakeIsAStep) {
  const testing::TestPki pki;
  // Points the trust store at the test authority, so that the first server's certificate is
  // accepted and the second one's fails. It has to be in place before the first connection.
  const testing::ScopedEnv trust("SSL_CERT_FILE", pki.ca_file().c_str());
  {
    const testing::TlsServer server({.certificate = pki.trusted,
                                     .reply = HttpReply("<erro/>", "HTTP/1.1 403 Forbidden")});
    const Failure failure = FailureWithDetailsOf([&] { Post(Service{.base_url = server.base_url()}); });
    // The handshake succeeded here, so the failure is the HTTP status and the handshake appears as
    // a mere duration, for example 12,5 ms with a decimal comma.
    EXPECT_EQ(failure.message, "403 Forbidden");
    // A duration, in ms or, on a slow run, in s.
    EXPECT_TRUE(std::regex_match(FieldOf(failure.details, "Handshake TLS"), std::regex("[0-9]+(,[0-9]+)? m?s")))
        << failure.details;
    EXPECT_NE(failure.details.find("HTTP/1.1 403 Forbidden\r\nContent-Length: 7\r\n\r\n<erro/>\n"),
              std::string::npos)
        << failure.details;
  }
  {
    // An expired certificate stops the exchange before HTTP starts: the step is the handshake, the
    // address is known, and the request is recorded as not sent.
    const testing::TlsServer server({.certificate = pki.expired});
    const std::string peer = "127.0.0.1:" + std::to_string(server.port());
    const Failure failure = FailureWithDetailsOf([&] { Post(Service{.base_url = server.base_url()}); });
    EXPECT_TRUE(failure.message.starts_with("Falha na conexão segura com " + peer + "\n")) << failure.message;
    EXPECT_TRUE(FieldOf(failure.details, "Interrompida em").starts_with("handshake TLS, após ")) << failure.details;
    EXPECT_EQ(FieldOf(failure.details, "Endereço"), peer);
    EXPECT_NE(failure.details.find("---- Requisição (não enviada) ----\n"), std::string::npos);
  }
}

// One Service makes three calls: failure, success, failure. The third record must hold nothing of
// the first exchange, nor the orlavent element of the successful reply between them, which would
// show up if recorded data were carried from call to call.
TEST(FailureRecord, ASuccessCarriesNothingAndTheNextFailureOnlyItsOwnExchange) {
  ScriptedServer server({Answer(HttpReply("<a/>", "HTTP/1.1 400 Primeira")), Answer(HttpReply(XmlMessage("ok"))),
                         Answer(HttpReply("<b/>", "HTTP/1.1 400 Terceira"))});
  const Service service{.base_url = server.base_url()};
  EXPECT_EQ(FailureOf([&] { Post(service); }), "400 Primeira");
  EXPECT_EQ(SendSms(service, "t", "x", "1", "2"), "ok");
  const Failure third = FailureWithDetailsOf([&] { Post(service); });
  EXPECT_EQ(third.message, "400 Terceira");
  EXPECT_EQ(third.details.find("Primeira"), std::string::npos);
  EXPECT_EQ(third.details.find("orlavent"), std::string::npos);
}

// A reply that came whole but could not be read: the box keeps today's
// message, the record says what the XML parser found wrong and where.
TEST(FailureRecord, AReplyThatIsNotReadNamesTheParsersReasonAndPlace) {
  const struct {
    const char* what;
    std::string body;
    std::string reading;  // the record's "Leitura do XML" line
  } cases[] = {
      {"not well-formed", "<orlavent>\n<msg>\n  <a></b></msg></orlavent>",
       "XML mal formado na linha 3, coluna 8: mismatched tag"},
      {"a document type declaration", "<!DOCTYPE orlavent><orlavent><msg>m</msg></orlavent>",
       "XML recusado na linha 1, coluna 19: declaração de tipo de documento (<!DOCTYPE) não aceita"},
      {"well-formed, without the element", "<orlavent><outro/></orlavent>", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server({Answer(HttpReply(c.body))});
    const Failure failure =
        FailureWithDetailsOf([&] { SendSms(testing::ServiceAt(server.base_url()), "tok-leitura", "x", "1", "2"); });
    EXPECT_EQ(failure.message, "A resposta do serviço não contém o elemento //orlavent/msg");
    EXPECT_EQ(FieldOf(failure.details, "Leitura do XML"), c.reading) << failure.details;
    EXPECT_NE(failure.details.find("\r\n\r\n" + c.body + "\n"), std::string::npos) << failure.details;
  }
}

// Recognisable values, with bytes that the form line encodes, echoed by the
// server in its status line, headers and body, raw and form-encoded: no record
// of any action shows them.
TEST(FailureRecord, NoRecordShowsTheSecretOrTheToken) {
  const std::string secret = Utf8ToCp1252("SEGREDO-cliente é&+ 42");
  const std::string token = "TOKEN-4f2a/b+c=d";
  const std::string encoded_secret = FormValue(secret);
  const std::string encoded_token = FormValue(token);
  // If encoding left either value as it was, the searches for the encoded form would repeat the
  // raw ones and prove nothing, so the test stops here.
  ASSERT_NE(encoded_secret, secret);
  ASSERT_NE(encoded_token, token);
  const std::string echo = "secret=" + secret + " " + encoded_secret + " token=" + token + " " + encoded_token;
  // The headers carry the values both bare and as form parameters, so masking that relied on a
  // parameter name alone would be caught.
  const std::string headers = "X-Secret: " + secret + "\r\nX-Form: client_secret=" + encoded_secret +
                              "&access_token=" + encoded_token + "\r\nX-Token: " + token + "\r\n";

  const struct {
    const char* what;
    // The last reply pads its body with kBodyCapture - 5 spaces, so the cut keeps the first 5
    // characters of the token, TOKEN, and drops the rest. A search for the whole token would miss
    // this remnant.
    ScriptedServer::Reply reply;
  } replies[] = {
      {"refused, echoing", Answer(HttpReply("<erro>" + echo + "</erro>", "HTTP/1.1 401 " + token, headers))},
      {"no element, echoing", Answer(HttpReply("<x>" + echo + "</x>", "HTTP/1.1 200 OK", headers))},
      {"broken off, echoing", Answer("HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 9999\r\n\r\n" + echo)},
      {"cut at a token's start", Answer("HTTP/1.0 500 Erro\r\n\r\n" + std::string(kBodyCapture - 5, ' ') + token)},
  };
  const struct {
    const char* what;
    Action run;
  } actions[] = {
      {"RequestToken", [&](const Service& s) { RequestToken(s, "cliente", secret); }},
      {"SendSms", [&](const Service& s) { SendSms(s, token, "texto", "1", "2"); }},
      {"SendVoice", [&](const Service& s) { SendVoice(s, token, "texto", "1", "2"); }},
      {"PlaceCall", [&](const Service& s) { PlaceCall(s, token, "1", "2"); }},
  };
  for (const auto& reply : replies) {
    for (const auto& action : actions) {
      SCOPED_TRACE(std::string(action.what) + ", " + reply.what);
      ScriptedServer server({reply.reply});
      const Service service{.base_url = server.base_url()};
      std::string details;
      try {
        action.run(service);
        ADD_FAILURE() << "no failure";
      } catch (const Error& e) {
        details = ForErrorBox(e).details;
      }
      // Empty details would pass the leak searches without proving a thing. This also ends the
      // test when the action did not throw, since ADD_FAILURE alone lets it run on.
      ASSERT_FALSE(details.empty());
      // RequestToken sends the client secret and the other three actions send the token, so both
      // the value to look for and the parameter that must appear masked depend on the action.
      const bool token_action = std::string(action.what) == "RequestToken";
      const std::string& carried = token_action ? secret : token;
      const std::string& carried_encoded = token_action ? encoded_secret : encoded_token;
      // The request sent it: the record shows where, masked.
      EXPECT_NE(details.find((token_action ? "client_secret=" : "access_token=") + std::string("****")),
                std::string::npos)
          << details;
      // Besides the whole values their beginnings are searched for, which catches a value masked
      // in part or cut short. The raw 5-character beginnings are plain ASCII, so they match in
      // Windows-1252 and UTF-8 alike.
      for (const std::string& leak : {carried, carried_encoded, carried.substr(0, 5), carried_encoded.substr(0, 8)}) {
        EXPECT_EQ(details.find(leak), std::string::npos) << leak << "\n" << details;
      }
    }
  }
}

}  // namespace
}  // namespace orlavent
