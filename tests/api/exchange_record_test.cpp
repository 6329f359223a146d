/*
 * Feeds an ExchangeRecord the milestones of an HTTP exchange by hand and compares the text
 * RecordText makes of it, with no socket and no waiting. A test walks the record forward from the
 * start through connection, request, status line, head and body, then ends it with Finished or
 * Stopped; leaving steps out is how it plays an exchange that broke off early. Further tests cover
 * what that text rests on: escaping, form pairs, number and time formats, and the report an Error
 * carries. Texts go in as Windows-1252, and the finished record is compared as UTF-8.
 */
#include "api/exchange_record.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/form_line.hpp"
#include "api/presenter.hpp"
#include "tests/fixture/posix_calls.hpp"
#include "tests/fixture/scoped_env.hpp"

namespace orlavent {
namespace {

using namespace std::chrono_literals;
using Clock = ExchangeRecord::Clock;
using WallClock = ExchangeRecord::WallClock;

// The local time zone for one test, restored after it.
struct LocalZone : testing::ScopedEnv {
  // The C library takes its zone from TZ when tzset runs, so the function goes to the base
  // together with the variable; a changed TZ alone could leave local times in the previous zone.
  explicit LocalZone(const char* zone) : ScopedEnv("TZ", zone, ::tzset) {}
};

// 24/12/2026 09:44:42,123 UTC
const WallClock::time_point kStartedWall = WallClock::from_time_t(1798105482) + 123ms;
// An arbitrary origin: the record prints only differences from it, so every step is written as
// kStarted plus an offset and the expected durations are exact.
const Clock::time_point kStarted = Clock::time_point() + 1000s;

// The literals here are UTF-8 while the record is fed Windows-1252, so a text with accents passes
// through this first; pure ASCII is the same in both and is often given directly.
std::string Cp(const char* utf8) { return Utf8ToCp1252(utf8); }

// Matches may overlap, because the search resumes one character further on. For "****" this makes
// the count strict: two masks side by side are eight asterisks and count as five, so a total that
// assumes one merged mask would not be met.
std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One rule for every medium: what a server sent can neither act on a
// terminal nor forge a line.
TEST(RecordText, EscapesBackslashControlBytesDelAndTheUndefinedBytes) {
  // The two columns differ only over line breaks. Where lines are allowed, LF and CR LF pass and a
  // CR without its LF is escaped, so "\r\r\n" keeps its last two bytes and shows only the first as
  // \x0D. In a message of one line every CR and LF is escaped. A tab passes in both.
  const struct {
    std::string raw;
    std::string in_lines;    // a head or a body
    std::string in_message;  // one line
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"C:\\dir", "C:\\\\dir", "C:\\\\dir"},
      {"\\x41", "\\\\x41", "\\\\x41"},  // a literal "\x41" stays distinguishable from an escaped byte
      {"a\r\nb\tc\n", "a\r\nb\tc\n", "a\\x0D\\x0Ab\tc\\x0A"},
      {"503 Falha\rHTTP/1.0 200 OK", "503 Falha\\x0DHTTP/1.0 200 OK", "503 Falha\\x0DHTTP/1.0 200 OK"},
      {"fim\r", "fim\\x0D", "fim\\x0D"},
      {"\r\r\n", "\\x0D\r\n", "\\x0D\\x0D\\x0A"},
      {std::string("\0", 1), "\\x00", "\\x00"},
      {"\x01\x1B\x1F", "\\x01\\x1B\\x1F", "\\x01\\x1B\\x1F"},
      {"\x0B\x0C", "\\x0B\\x0C", "\\x0B\\x0C"},
      {" \x7F", " \\x7F", " \\x7F"},
      {"\x81\x8D\x8F\x90\x9D", "\\x81\\x8D\\x8F\\x90\\x9D", "\\x81\\x8D\\x8F\\x90\\x9D"},
      {Cp("ação €") + "\xFF", Cp("ação €") + "\xFF", Cp("ação €") + "\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(presented::Escaped(c.raw, true), c.in_lines) << c.raw;
    EXPECT_EQ(presented::Escaped(c.raw, false), c.in_message) << c.raw;
  }
}

// The pairs keep their values encoded, so that a caller can find them in the form exactly as sent;
// FormDecoded gives the bytes back. FormLine adds format=xml after the fields it was given, hence
// the fourth pair.
TEST(FormPairs, AreTheNamesAndEncodedValuesAsWritten) {
  const std::string form = FormLine({{"client_id", "id"}, {"client_secret", Cp("s&gr+do é %41")}, {"texto", ""}});
  const std::string encoded = FormValue(Cp("s&gr+do é %41"));
  const std::vector<FormPair> expected = {{"client_id", "id"}, {"client_secret", encoded}, {"texto", ""}, {"format", "xml"}};
  EXPECT_EQ(FormPairs(form), expected);
  // A piece without "=" is no pair and is dropped, a piece that starts with "=" has an empty name,
  // and a trailing "&" adds nothing.
  EXPECT_EQ(FormPairs("xclient_secret=a&access_token&=b&"), (std::vector<FormPair>{{"xclient_secret", "a"}, {"", "b"}}));
  // The value holds a literal "%41", which must come back as those three characters and not as
  // "A"; this works only if the encoder also escapes the percent sign.
  EXPECT_EQ(FormDecoded(FormPairs(form)[1].second), Cp("s&gr+do é %41"));
  EXPECT_EQ(FormDecoded("%4&%zz%41"), "%4&%zzA");  // malformed escapes stand for themselves
}

// Durations round half up to one decimal in milliseconds, and the unit is chosen by the rounded
// value: 999,949 us is still "999,9 ms", but 999,950 us would read "1000,0 ms" and so becomes
// "1,00 s". A negative duration is shown as zero.
TEST(RecordText, ShowsTimesReadably) {
  const struct {
    Clock::duration duration;
    const char* shown;
  } durations[] = {
      {0us, "0,0 ms"},      {40us, "0,0 ms"},       {50us, "0,1 ms"},       {400us, "0,4 ms"},
      {12'345us, "12,3 ms"}, {999'949us, "999,9 ms"}, {999'950us, "1,00 s"},  {2'004'999us, "2,00 s"},
      {10s, "10,00 s"},     {-5ms, "0,0 ms"},
  };
  for (const auto& d : durations) EXPECT_EQ(presented::Duration(d.duration), d.shown);

  // POSIX zone strings count hours west of Greenwich as positive, the opposite of the offset
  // shown: BRT3 is UTC-03:00, and IST-5:30 turns 09:44 into 15:14 at UTC+05:30.
  const struct {
    const char* zone;
    const char* shown;
  } zones[] = {
      {"UTC0", "24/12/2026 09:44:42,123 (UTC)"},
      {"BRT3", "24/12/2026 06:44:42,123 (UTC-03:00)"},
      {"IST-5:30", "24/12/2026 15:14:42,123 (UTC+05:30)"},
  };
  for (const auto& z : zones) {
    const LocalZone zone(z.zone);
    EXPECT_EQ(presented::LocalTime(kStartedWall), z.shown) << z.zone;
  }
}

constexpr char kRequest[] =
    "POST /sms/send HTTP/1.0\r\n"
    "Host: 127.0.0.1:8787\r\n"
    "Content-Length: 24\r\n"
    "\r\n"
    "access_token=tok1&x=1\r\n";

// The waits have different origins. Connection and total run from the start (0.4 and 2.0 ms),
// while the status line and the whole reply run from the moment the request was sent at 0.5 ms:
// 1.7 - 0.5 = 1.2 and 2.0 - 0.5 = 1.5. The token is masked although SetSecrets is not called here.
TEST(ExchangeRecord, RendersARefusedReplyAsRead) {
  const LocalZone zone("BRT3");
  ExchangeRecord record(kStartedWall, kStarted);
  record.SetAddress("127.0.0.1:8787");
  record.Connected(kStarted + 400us);
  record.SetRequest(kRequest);
  record.Sent(kStarted + 500us);
  record.StatusLineReceived(kStarted + 1'700us);
  record.SetHead("HTTP/1.1 400 Bad Request\r\nContent-Type: text/xml\r\nContent-Length: 45\r\n\r\n");
  record.SetContentLength(45);
  record.CaptureBody(Cp("<orlavent><msg>texto \\ inválido\x01</msg></orlavent>\n"));
  record.Finished(kStarted + 2'000us);
  EXPECT_FALSE(record.BodyCut());

  EXPECT_EQ(RecordText(record),
            std::string("Início:                      24/12/2026 06:44:42,123 (UTC-03:00)\n"
               "Endereço:                    127.0.0.1:8787\n"
               "Resolução e conexão:         0,4 ms\n"
               "Espera pela linha de status: 1,2 ms\n"
               "Resposta inteira:            1,5 ms\n"
               "Total:                       2,0 ms\n"
               "\n"
               "---- Requisição (92 bytes) ----\n"
               "POST /sms/send HTTP/1.0\r\n"
               "Host: 127.0.0.1:8787\r\n"
               "Content-Length: 24\r\n"
               "\r\n"
               "access_token=****&x=1\r\n"
               "\n"
               "---- Resposta ----\n"
               "HTTP/1.1 400 Bad Request\r\n"
               "Content-Type: text/xml\r\n"
               "Content-Length: 45\r\n"
               "\r\n"
               "<orlavent><msg>texto \\\\ inválido\\x01</msg></orlavent>\n"));
}

// The command line's record of a message says what it would cost.
TEST(ExchangeRecord, ShowsAMessagesSmsEstimateAsOneOfItsFields) {
  // The values line up after the longest label present, counted in characters and not in bytes, so
  // the two-byte "í" of "Início" takes one column. Without a call to Sent, the request's title
  // says that it was not sent.
  const LocalZone zone("BRT3");
  ExchangeRecord record(kStartedWall, kStarted);
  record.SetSmsEstimate(SmsSegments(Cp("Olá")));
  record.SetRequest(kRequest);
  EXPECT_TRUE(RecordText(record).starts_with("Início:     24/12/2026 06:44:42,123 (UTC-03:00)\n"
                                             "Estimativa: 3 caracteres, 1 SMS (UCS-2 por causa de \"á\")\n"
                                             "\n"
                                             "---- Requisição (não enviada) ----\n"))
      << RecordText(record);
}

// The time spent in a step runs from the last milestone before it, so each block sets only the
// milestones its exchange would have reached. Setting a later one would change both the origin of
// that time and the sections printed.
TEST(ExchangeRecord, NamesTheStepWhereItStopped) {
  const LocalZone zone("UTC0");
  const std::string timeout = "Tempo esgotado ao conectar a 10.0.0.9:80";
  {
    SCOPED_TRACE("connect: the address tried, the time spent, the request not sent");
    ExchangeRecord record(kStartedWall, kStarted);
    record.SetAddress("10.0.0.9:80");
    record.SetRequest(kRequest);
    record.Stopped(ExchangeStep::kConnect, timeout, kStarted + 10s);
    const std::string text = RecordText(record);
    // Keeps the block of fields up to the first blank line, with the newline of its last field, so
    // that the request below can be checked on its own.
    EXPECT_EQ(text.substr(0, text.find("\n\n") + 1),
              std::string("Início:          24/12/2026 09:44:42,123 (UTC)\n"
                 "Endereço:        10.0.0.9:80\n"
                 "Interrompida em: conexão, após 10,00 s nesta etapa\n"
                 "Motivo:          Tempo esgotado ao conectar a 10.0.0.9:80\n"
                 "Total:           10,00 s\n"));
    EXPECT_NE(text.find("---- Requisição (não enviada) ----\nPOST /sms/send"), std::string::npos);
    EXPECT_EQ(text.find("Resposta"), std::string::npos);
  }
  {
    SCOPED_TRACE("lookup: no address yet");
    ExchangeRecord record(kStartedWall, kStarted);
    // A reason may span lines; the second is indented to the value column, so it cannot be taken
    // for a field of its own. No request was set, so the text ends with the fields.
    record.Stopped(ExchangeStep::kLookup, Cp("Não foi possível resolver o nome x\nNome desconhecido"),
                   kStarted + 30ms);
    EXPECT_EQ(RecordText(record), std::string("Início:          24/12/2026 09:44:42,123 (UTC)\n"
                                    "Interrompida em: resolução do nome, após 30,0 ms nesta etapa\n"
                                    "Motivo:          Não foi possível resolver o nome x\n"
                                    "                 Nome desconhecido\n"
                                    "Total:           30,0 ms\n"));
  }
  {
    SCOPED_TRACE("status line: nothing came back; time since the request was sent");
    ExchangeRecord record(kStartedWall, kStarted);
    record.SetAddress("127.0.0.1:8787");
    record.Connected(kStarted + 1ms);
    record.HandshakeDone(kStarted + 3ms);
    record.SetRequest(kRequest);
    record.Sent(kStarted + 4ms);
    // Sent at 4 ms and stopped at 30,004 ms, so the step took 30,00 s; measured from the start or
    // the connection it would differ only in digits that are rounded away. The handshake runs from
    // the connection: 3 - 1 = 2,0 ms.
    record.Stopped(ExchangeStep::kStatusLine, "Tempo esgotado", kStarted + 30s + 4ms);
    const std::string text = RecordText(record);
    EXPECT_NE(text.find("Handshake TLS:       2,0 ms\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Interrompida em:     linha de status, após 30,00 s nesta etapa\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("---- Resposta ----\n(nenhum byte recebido)\n"), std::string::npos) << text;
  }
  {
    SCOPED_TRACE("body: a refused reply whose reading broke off");
    ExchangeRecord record(kStartedWall, kStarted);
    record.SetAddress("127.0.0.1:8787");
    record.Connected(kStarted + 1ms);
    record.SetRequest(kRequest);
    record.Sent(kStarted + 2ms);
    record.StatusLineReceived(kStarted + 3ms);
    record.SetHead("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n");
    record.SetContentLength(100);
    record.CaptureBody("<orlavent><msg>meio");
    // The step began with the status line at 3 ms, hence 5,0 ms.
    record.Stopped(ExchangeStep::kBody, "A conexão foi encerrada", kStarted + 8ms);
    const std::string text = RecordText(record);
    EXPECT_NE(text.find("Interrompida em:             corpo, após 5,0 ms nesta etapa\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Resposta inteira"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("Content-Length: 100\r\n\r\n<orlavent><msg>meio\n")) << text;
    // Nineteen of the 100 announced bytes arrived, yet the body is not called cut: that word is
    // kept for the 64 KiB limit, and the stopped step already tells of the early end.
    EXPECT_EQ(text.find("cortado"), std::string::npos) << text;
  }
}

TEST(ExchangeRecord, KeepsTheFirst64KiBOfTheBodyAndSaysItWasCut) {
  const std::string kept(kBodyCapture, 'x');
  // A body counts as cut when more than the limit was received or more was announced. The last
  // case needs the announced length, since a reader that stops at the limit hands over exactly 64
  // KiB, just like a body that ends there. Without an announced length the closing line can only
  // say "more than".
  const struct {
    const char* what;
    std::optional<std::uint64_t> content_length;
    std::size_t received;
    bool cut;
    std::string closing;
  } cases[] = {
      {"exactly 64 KiB, announced", kBodyCapture, kBodyCapture, false, ""},
      {"exactly 64 KiB, until the close", std::nullopt, kBodyCapture, false, ""},
      {"one byte more, until the close", std::nullopt, kBodyCapture + 1, true, "tamanho: mais de 64 KiB"},
      {"one byte more, chunked", std::nullopt, 200'000, true, "tamanho: mais de 64 KiB"},
      {"announced longer, more received", 70'000, 70'000, true, "tamanho anunciado: 70000 bytes"},
      {"announced longer, reading stopped at the limit", 70'000, kBodyCapture, true,
       "tamanho anunciado: 70000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExchangeRecord record(kStartedWall, kStarted);
    record.SetHead("HTTP/1.1 500 Internal Server Error\r\n\r\n");
    if (c.content_length) record.SetContentLength(*c.content_length);
    record.CaptureBody(std::string(c.received, 'x'));
    record.Finished(kStarted + 1s);
    EXPECT_EQ(record.BodyCut(), c.cut);
    const std::string text = RecordText(record);
    // No request is set, so the first empty line in the text is the one that ends the reply's
    // head, and what follows is the body.
    const std::string reply = text.substr(text.find("\r\n\r\n") + 4);
    if (c.cut) {
      EXPECT_EQ(reply, kept + "\n---- corpo cortado em 64 KiB; " + c.closing + " ----\n");
    } else {
      EXPECT_EQ(reply, kept + "\n");
    }
  }
}

// Neither Finished nor Stopped is called: the body is shown without them. Rendering does not
// freeze the record either, as the capture made after the first RecordText appears in the second.
TEST(ExchangeRecord, CapturesTheBodyOfAReplyReadElsewhere) {
  ExchangeRecord record(kStartedWall, kStarted);
  record.SetHead("HTTP/1.1 200 OK\r\n\r\n");
  record.CaptureBody("<html>not xml</html>");
  EXPECT_TRUE(RecordText(record).ends_with("\r\n\r\n<html>not xml</html>\n"));

  record.CaptureBody(std::string(kBodyCapture + 1, 'y'));
  EXPECT_TRUE(record.BodyCut());
  EXPECT_TRUE(RecordText(record).ends_with("y\n---- corpo cortado em 64 KiB; tamanho: mais de 64 KiB ----\n"));
}

// Recognisable values, with bytes that the form line encodes, echoed by the
// server everywhere it can: the record shows none of them, raw or encoded.
TEST(ExchangeRecord, ShowsNoSecretAnywhere) {
  // The ampersand and space change under form encoding, while the backslash and the byte 0x07
  // change under the record's escaping, so the raw, encoded and escaped forms all differ and each
  // must be masked.
  const std::string secret = Cp("s3cr&to é\\") + std::string("\x07", 1);
  const std::string token = "tok-0123456789abcdef";
  const std::string encoded_secret = FormValue(secret);
  ASSERT_NE(encoded_secret, secret);
  const std::string form = FormLine({{"client_id", "demo"}, {"client_secret", secret}, {"access_token", token}});

  ExchangeRecord record(kStartedWall, kStarted);
  record.SetAddress("127.0.0.1:8787");
  record.Connected(kStarted + 1ms);
  record.SetRequest("POST /oauth/access_token HTTP/1.0\r\n\r\n" + form + "\r\n");
  record.Sent(kStarted + 2ms);
  record.StatusLineReceived(kStarted + 3ms);
  record.SetHead("HTTP/1.1 401 " + secret + "\r\nX-Echo: " + encoded_secret + "\r\nX-Token: " + token +
                    "\r\n\r\n");
  std::string body = "<echo>" + form + "</echo><raw>" + secret + token + "</raw>";
  // Pads the body to six bytes short of the limit, so that the cut falls inside the token and
  // "tok-01" stays. A search for the whole token would miss that fragment. The subtraction is
  // unsigned: what was written before must leave those six bytes free.
  body.append(kBodyCapture - body.size() - 6, ' ');
  body.append(token);  // its first six bytes are kept, the rest is cut off
  record.CaptureBody(body);
  record.Stopped(ExchangeStep::kBody, "A conexão foi encerrada", kStarted + 4ms);
  ASSERT_TRUE(record.BodyCut());

  const std::string shown_secret = presented::Escaped(secret, true);  // as the record would escape it
  Secrets secrets;
  // The empty value is added on purpose: it occurs between any two characters, so it must mask
  // nothing, or the exact count of masks below would fail. The secrets are also set after the head
  // and body were captured, and must still cover them.
  for (const std::string& value : {secret, token, std::string()}) secrets.Add(value);
  record.SetSecrets(secrets);
  const std::string text = RecordText(record);
  for (const std::string& leak : {secret, encoded_secret, shown_secret, token, token.substr(0, 6),
                                  std::string("s3cr"), std::string("0123456789")}) {
    EXPECT_EQ(text.find(leak), std::string::npos) << leak << "\n" << text;
  }
  // request: two in the form; reply: status, two headers, two in the echoed
  // form, secret and token side by side as one, the cut one.
  EXPECT_EQ(Count(text, "****"), 2u + 3u + 2u + 1u + 1u) << text;
  EXPECT_NE(text.find("client_id=demo&client_secret=****&access_token=****&format=xml&"), std::string::npos);
  EXPECT_TRUE(text.ends_with(std::string(" ****\n---- corpo cortado em 64 KiB; tamanho: mais de 64 KiB ----\n")))
      << text.substr(text.size() - 200);
}

TEST(ExchangeRecord, KeepsTheFirst64KiBOfTheRequestBodyAndSaysHowMuchMoreThereWas) {
  const std::string head = "POST /sms/send HTTP/1.0\r\nContent-Length: 2000002\r\n\r\n";
  // The text before the letters is 23 bytes, so the form is exactly 2,000,000 bytes and the body
  // with its CR LF is 2,000,002.
  const std::string form = "access_token=tok&texto=" + std::string(2'000'000 - 23, 'a');
  ExchangeRecord record(kStartedWall, kStarted);
  record.SetSecrets(Secrets::OfForm(form));
  record.SetRequest(head + form + "\r\n");
  record.Sent(kStarted + 1ms);
  const std::string text = RecordText(record);
  EXPECT_NE(text.find("---- Requisição (" + std::to_string(head.size() + form.size() + 2) + " bytes) ----\n" + head +
                      "access_token=****&texto=aaa"),
            std::string::npos);
  // The limit applies to the body before masking: the three-letter token becomes four asterisks,
  // yet the letters shown are still the limit less 23. The search skips the first 20 bytes, which
  // hold the token, and starts at "to=", so it matches only that exact number of letters.
  const std::string kept = "access_token=tok&texto=" + std::string(kBodyCapture - 23, 'a');
  EXPECT_NE(text.find(kept.substr(20) + "\n---- corpo cortado em 64 KiB; tamanho: 2000002 bytes, mais " +
                      std::to_string(2'000'002 - kBodyCapture) + " não mostrados ----\n"),
            std::string::npos)
      << text.substr(text.size() - 200);
  // Allows 1 KiB for the fields, titles and head above the captured body; none of the remaining
  // two megabytes may reach the text.
  EXPECT_LT(text.size(), kBodyCapture + 1024);
}

// Copies share one report, so a consequence set on the original after copying shows through the
// copy too, while the message stays the same.
TEST(Error, CarriesOneReportThatCopiesShareAndTheActionAddsTo) {
  const Error plain(Cp("Não foi possível conectar a 127.0.0.1:1"));
  EXPECT_EQ(plain.Kind(), FailureKind::kExchange);
  EXPECT_FALSE(plain.report().record);

  Error refused(Report{.kind = FailureKind::kRefused, .status = StatusLine::Of("HTTP/1.0 404 Not Found")});
  EXPECT_STREQ(refused.what(), "404 Not Found");  // the message as written
  const Error copy = refused;
  refused.SetConsequence("linha");
  EXPECT_EQ(&copy.report(), &refused.report());  // shared, not copied
  EXPECT_EQ(copy.report().consequence, "linha");
  EXPECT_STREQ(copy.what(), "404 Not Found");

  // The code is the second word of the line, and the message keeps what follows as written, double
  // space and plus sign included. When that word is no integer there is no code, and the message
  // becomes the conversion error; a line with no second word, such as the SSH banner, reports an
  // empty one.
  const struct {
    const char* line;
    std::string message;
    std::optional<long> code;
  } lines[] = {
      {"HTTP/1.0 404 Not Found", "404 Not Found", 404},
      {"HTTP/1.0 503  dois espaços", "503  dois espaços", 503},
      {"HTTP/1.0 +200 OK", "+200 OK", 200},
      {"HTTP/1.0 4O4 Not Found", "'4O4' is not a valid integer value", std::nullopt},
      {"SSH-2.0-OpenSSH_9.2p1", "'' is not a valid integer value", std::nullopt},
      {"HTTP/1.0 ", "'' is not a valid integer value", std::nullopt},
  };
  for (const auto& l : lines) {
    const StatusLine status = StatusLine::Of(l.line);
    EXPECT_EQ(status.code, l.code) << l.line;
    EXPECT_EQ(Report{.status = status}.Message(), l.message) << l.line;
  }
}

}  // namespace
}  // namespace orlavent
