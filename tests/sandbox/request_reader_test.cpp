// The sandbox's request reader: whole requests, split at every offset, and
// the bounds on what a request may make it hold.
#include <algorithm>
#include <string>

#include <boost/asio/buffer.hpp>
#include <gtest/gtest.h>

#include "sandbox/server.hpp"

namespace orlavent::sandbox {
namespace {

namespace http = boost::beast::http;

// When the reader gives no answer, status keeps its 0 and body stays empty, which is what the
// "nothing sent" case expects.
struct Outcome {
  unsigned status = 0;  // 0: nothing to answer
  std::string body;
  std::size_t most_pending = 0;  // the most the buffer held between reads
};

// Feeds `bytes` in pieces of `piece` bytes, as reads would bring them, and
// ends the input if the reader still waits.
Outcome Read(const std::string& bytes, std::size_t piece, const Limits& limits = {}) {
  // One sandbox serves all the calls, while the reader and the buffer are new in each, so that no
  // bytes carry over from one case to the next.
  static Sandbox sandbox(Credentials{});
  RequestReader reader(limits);
  boost::beast::flat_buffer pending;
  Outcome outcome;
  bool answered = false;
  // The last piece is shorter when the size does not divide evenly: 10 bytes in pieces of 4 go in
  // as 4, 4 and 2. A piece of 0 would never advance. Bytes left after the reader has decided are
  // not fed.
  for (std::size_t at = 0; at < bytes.size() && !answered; at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    pending.commit(boost::asio::buffer_copy(pending.prepare(n), boost::asio::buffer(bytes.data() + at, n)));
    answered = reader.Take(pending);
    // Measured after Take, so it counts what the reader left in the buffer and not the piece that
    // had just arrived.
    outcome.most_pending = std::max(outcome.most_pending, pending.size());
  }
  // The end of input is what settles a truncated body: the case that declares 50 bytes and sends
  // 12 gets its 400 only through this call.
  if (!answered) reader.End();
  if (const auto response = reader.Answer(sandbox)) {
    outcome.status = response->result_int();
    outcome.body = response->body();
  }
  return outcome;
}

// Stops before the blank line, so that each case adds its own framing fields and closes the head
// itself.
const std::string kHead =
    "POST /request_token HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
const std::string kChunked = kHead + "Transfer-Encoding: chunked\r\n\r\n";
// The final CRLF belongs to the body and is counted in its 47 bytes.
const std::string kForm = "client_id=demo&client_secret=demo&format=xml&\r\n";

// Chunk sizes travel in hexadecimal: 10 becomes "a" and the 47 bytes of kForm become "2f". A
// 64-bit size takes 16 digits at most, so 20 characters are enough.
std::string Hex(std::size_t n) {
  char text[20];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// Both oversize cases announce the same 65537 bytes, the chunk as 10001 in hexadecimal, and send
// none of them: the 413 must come from the announced size alone.
TEST(RequestReader, ReadsEveryFramingWhateverTheSplit) {
  const struct {
    const char* name;
    std::string bytes;
    unsigned status;
  } cases[] = {
      {"content-length", kHead + "Content-Length: " + std::to_string(kForm.size()) + "\r\n\r\n" + kForm, 200},
      {"chunked with extensions and trailers",
       kChunked + Hex(10) + ";a=1;b=\"x y\"\r\n" + kForm.substr(0, 10) + "\r\n" + Hex(kForm.size() - 10) + "\r\n" +
           kForm.substr(10) + "\r\n0;fim\r\nX-Trailer: 1\r\nY: 2\r\n\r\n",
       200},
      {"chunked in capitals", kHead + "Transfer-Encoding: CHUNKED\r\n\r\n" + Hex(kForm.size()) + "\r\n" + kForm + "\r\n0\r\n\r\n", 200},
      {"wrong secret", kHead + "Content-Length: 30\r\n\r\nclient_id=demo&client_secret=x", 401},
      {"truncated", kHead + "Content-Length: 50\r\n\r\nclient_id=de", 400},
      {"chunked twice", kHead + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 501},
      {"another coding", kHead + "Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", 501},
      {"a coding before chunked", kHead + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"two fields", kHead + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"body too large", kHead + "Content-Length: 65537\r\n\r\n", 413},
      {"chunk too large", kChunked + "10001\r\n", 413},
      {"nothing sent", "", 0},
  };
  // The empty case still runs once, because its piece size is raised from 0 to 1.
  for (const auto& c : cases) {
    // Whole, then split at every offset (every piece size, for the long ones).
    for (std::size_t piece = std::max<std::size_t>(c.bytes.size(), 1); piece > 0; --piece) {
      EXPECT_EQ(Read(c.bytes, piece).status, c.status) << c.name << ", in pieces of " << piece;
    }
  }
  // The escapes are the single bytes of ã, ó and é in Windows-1252, the encoding the body is sent
  // in. A piece of 1000 bytes brings this request in one read.
  EXPECT_EQ(Read(kHead + "Transfer-Encoding: xchunked\r\n\r\n", 1000).body,
            "Transfer-Encoding n\xE3o suportado: s\xF3 chunked \xE9 aceito.\r\n");
}

TEST(RequestReader, HoldsNoMoreThanTheBodyAndAFewKiB) {
  const Limits limits;
  const std::string endless(1 << 20, 'x');
  const struct {
    const char* name;
    std::string bytes;
    unsigned status;
  } cases[] = {
      {"an endless chunk extension", kChunked + "1;" + endless, 400},
      {"an endless chunk extension after a chunk", kChunked + "1\r\na\r\n1;" + endless, 400},
      {"an endless chunk size", kChunked + std::string(1 << 20, '0'), 400},
      {"an endless last-chunk extension", kChunked + "0;" + endless, 400},
      {"an endless trailer", kChunked + "0\r\nX: " + endless, 431},
      {"endless trailers", kChunked + "0\r\n" + [] {
         // Each line is complete and only 14 bytes long, so a bound on single lines would never
         // stop them; the total has to be bounded.
         std::string many;
         while (many.size() < (1 << 20)) many += "X-Trailer: 1\r\n";
         return many;
       }(), 431},
      {"trailers that with the head pass the header limit",
       kChunked + "0\r\nX: " + std::string(limits.header_bytes - kChunked.size(), 'x') + "\r\n\r\n", 431},
      {"an endless header", kHead + "X: " + endless, 431},
  };
  for (const auto& c : cases) {
    // The small pieces make the memory bound below tight: at 7 bytes, the buffer may pass the
    // larger limit by 7. At 1 MiB the bound is loose, and the status is what matters.
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{8192}, std::size_t{1000}, std::size_t{7}}) {
      const Outcome outcome = Read(c.bytes, piece, limits);
      EXPECT_EQ(outcome.status, c.status) << c.name << ", in pieces of " << piece;
      EXPECT_LE(outcome.most_pending, std::max(limits.header_bytes, limits.chunk_line_bytes) + piece)
          << c.name << ", in pieces of " << piece;
    }
  }
  // Trailers that fit are read.
  EXPECT_EQ(Read(kChunked + Hex(kForm.size()) + "\r\n" + kForm + "\r\n0\r\nX: " + std::string(4000, 'x') + "\r\n\r\n", 7).status,
            200u);
}

TEST(LoggedPath, ShowsThePathAloneWithoutCredentialsParametersOrUnprintableBytes) {
  const struct {
    std::string target, logged;
  } cases[] = {
      {"/request_token", "/request_token"},
      {"/request_token;client_secret=X", "/request_token"},
      {"/sms/send?access_token=abc;x", "/sms/send"},
      {"/a;b?c", "/a"},
      {"/request_token#LEAKME3", "/request_token"},
      {"http://user:LEAKME4@127.0.0.1/request_token", "/request_token"},
      {"http://user:LEAKME4@127.0.0.1:8787/sms/send?x#y", "/sms/send"},
      {"HTTP://user:LEAKME4@127.0.0.1", "/"},
      {"user:LEAKME5@127.0.0.1:8787", "-"},
      {"LEAKME6", "-"},
      {"*", "*"},
      {"/ol\xE1 mundo\r\n\x1B[31m", "/ol%E1%20mundo%0D%0A%1B[31m"},
      {"/" + std::string(300, 'a'), "/" + std::string(199, 'a') + "..."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoggedPath(c.target), c.logged) << c.target;
}

}  // namespace
}  // namespace orlavent::sandbox
