/*
 * Drives ReplyReader as a connection would: bytes are copied into the room from Prepare and
 * reported with Commit until Done, and a close is reported with CommitEof. Read does this for a
 * reply cut at given offsets and turns the result into one string, a body or an error. The Expect
 * helpers repeat it for many cuts and demand the same outcome each time, which tests the state the
 * reader keeps when a line, a size or the data is split. The tables cover the framings accepted,
 * the replies refused and the size limits.
 */
#include "api/reply_reader.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "api/bounds.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"

namespace orlavent {
namespace {

const std::string kPeer = "servidor:80";
// Holds the status line only, so a case adds its headers and the blank line; kChunked already has
// the blank line and is followed directly by chunks.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
// Ends in a line break, because the reason added to it is the second line of the message.
const std::string kInvalid = "error: Resposta HTTP inválida de servidor:80\n";
const std::string kBadLength = kInvalid + "O valor de Content-Length não é um número decimal";
const std::string kBadChunkSize = kInvalid + "O tamanho de um bloco não é um número hexadecimal";
const std::string kBadChunkEnd = kInvalid + "Os dados de um bloco não terminam onde o seu tamanho indica";
const std::string kTooLarge = "error: A resposta de servidor:80 excede o limite de 1 MiB";
const std::string kLineTooLong = kInvalid + "A linha de tamanho de um bloco excede o limite de 4 KiB";
const std::string kTrailersTooLong = kInvalid + "Os campos após o último bloco excedem o limite de 8 KiB";
const std::string kHeaderTooLong = "error: O cabeçalho da resposta de servidor:80 excede o limite de 64 KiB";
const std::string kClosed =
    "error: Falha ao receber a resposta de servidor:80\nA conexão foi encerrada antes do fim da resposta";

// Feeds the reply in pieces that end at `cuts`, then the close if the reader
// still wants more; "body: ..." or "error: ..." (in UTF-8).
std::string Read(std::string_view reply, const std::vector<std::size_t>& cuts) {
  // The cuts must rise and stay within the reply: they are used unchecked, and one past its size
  // would make the copy read beyond it.
  ReplyReader reader(kPeer);
  try {
    std::size_t at = 0;
    auto cut = cuts.begin();
    while (!reader.Done()) {
      if (at == reply.size()) {
        // The close either completes a body that runs until it or brings the error of a reply cut
        // short.
        reader.CommitEof();
        break;
      }
      // After the last cut the rest goes as one piece: {5} gives the first 5 bytes and then all
      // the others, and no cuts give the whole at once.
      const std::size_t end = cut == cuts.end() ? reply.size() : *cut++;
      while (at < end && !reader.Done()) {
        // The room may be smaller than the piece, which then takes several rounds. Some room must
        // be there until Done: with none, n would stay 0 and the loop would never end.
        const auto room = reader.Prepare();
        const std::size_t n = std::min(room.size(), end - at);
        std::memcpy(room.data(), reply.data() + at, n);
        at += n;
        reader.Commit(n);
      }
    }
    // The prefix keeps a body that reads like a message apart from a real error.
    return "body: " + reader.TakeBody();
  } catch (const Error& e) {
    return "error: " + Cp1252ToUtf8(e.what());
  }
}

std::vector<std::size_t> ByteByByte(std::size_t size) {
  // A size of 3 gives 1, 2, 3, so each piece is one byte; a size of 0 gives no cuts.
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i <= size; ++i) cuts.push_back(i);
  return cuts;
}

// Whole, cut in two at every offset (or at a stride for long replies), and a
// byte at a time: one outcome for all of them.
void ExpectAtEverySplit(const char* name, const std::string& reply, const std::string& outcome) {
  EXPECT_EQ(Read(reply, {}), outcome) << name << ", whole";
  // Each cut reads the whole reply anew, so a long one is tried at every 61st offset: about 1,075
  // cuts for 64 KiB.
  const std::size_t stride = reply.size() < 2048 ? 1 : 61;
  for (std::size_t cut = 1; cut < reply.size(); cut += stride) {
    const std::string split = Read(reply, {cut});
    if (split != outcome) {
      // Stops at the first cut that differs, so a broken case yields one short failure instead of
      // one for each offset.
      ADD_FAILURE() << name << ", cut at " << cut << ": " << split.substr(0, 200);
      return;
    }
  }
  EXPECT_EQ(Read(reply, ByteByByte(reply.size())), outcome) << name << ", byte by byte";
}

// The size is in lower-case hexadecimal, so 10 bytes start with a, and the extension is not
// counted in it. Empty data would give size 0, which marks the last chunk.
std::string Chunk(std::string_view data, std::string_view extensions = "") {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + std::string(extensions) + "\r\n" + std::string(data) + "\r\n";
}

// A Content-Length above 0 decides even beside chunked: with 6, the body is the raw 3, CR LF and
// abc. A length of 0 does not mean an empty body; it leaves the body running until the close.
TEST(ReplyReader, ReadsEachFramingHoweverTheBytesAreSplit) {
  // The head's bound counts line ends and the blank line: 17 bytes of status line, 19 of
  // Content-Length, 3 of "X: " and 4 for the last two line ends make the 43 taken off. Trailers
  // count the same way, 3 + 4 = 7. A chunk's line counts without its line end: one digit, 3 of
  // ";x=" and the bound less 4.
  const struct {
    const char* name;
    std::string reply;
    std::string outcome;
  } cases[] = {
      {"content-length", kOk + "Content-Length: 5\r\n\r\nabcde", "body: abcde"},
      {"content-length, bytes past it ignored", kOk + "Content-Length: 2\r\n\r\nabcde", "body: ab"},
      {"content-length, any case and spaces around the value", kOk + "content-LENGTH:   3 \t\r\n\r\nabcde", "body: abc"},
      {"content-length twice, the same value", kOk + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabcde", "body: abc"},
      {"content-length 0 reads until the close", kOk + "Content-Length: 0\r\n\r\nuntil the close", "body: until the close"},
      {"content-length 0 and nothing after it", kOk + "Content-Length: 0\r\n\r\n", "body: "},
      {"a non-zero content-length wins over chunked",
       kOk + "Transfer-Encoding: chunked\r\nContent-Length: 6\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "body: 3\r\nabc"},
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", "body: abc"},
      {"bare LF and CR LF mixed", kOk + "X-A: 1\nContent-Length: 3\r\n\nabc", "body: abc"},
      {"lines that are not name: value are skipped",
       kOk + "no colon here\r\n: no name\r\nX Spaced: v\r\n\tfolded: v\r\nContent-Length: 3\r\n\r\nabc", "body: abc"},
      {"a line that only looks like content-length is skipped", kOk + "Content Length: x\r\n\r\nabc", "body: abc"},
      // Only a value that is a number frames the body.
      {"content-length not a number reads until the close", kOk + "Content-Length: abc\r\n\r\nabc", "body: abc"},
      {"content-length not a number, with chunked", kOk + "Content-Length: abc\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                                       Chunk("abc") + "0\r\n\r\n", "body: abc"},
      {"content-length negative", kOk + "Content-Length: -1\r\n\r\nabc", "body: abc"},
      {"content-length empty", kOk + "Content-Length:\r\n\r\nabc", "body: abc"},
      {"content-length not a number, then a number", kOk + "Content-Length: x\r\nContent-Length: 2\r\n\r\nabc",
       "body: ab"},
      {"a head of 10 KiB (a large Content-Security-Policy)",
       kOk + "Content-Security-Policy: " + std::string(10 * 1024, 'p') + "\r\nContent-Length: 3\r\n\r\nabc", "body: abc"},
      {"no content, read until the close", "HTTP/1.1 204 No Content\r\n\r\n", "body: "},
      {"until close", "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<a>x</a>", "body: <a>x</a>"},
      {"until close, nothing", "HTTP/1.0 200 OK\r\n\r\n", "body: "},
      {"chunked, extensions and trailers",
       kChunked + Chunk("<a>") + Chunk("text", ";ext=1;q=\"v\"") + Chunk("</a>") + "0;last\r\nX-T: t\r\nY: u\r\n\r\n",
       "body: <a>text</a>"},
      {"chunked, gzip", kOk + "Transfer-Encoding: chunked, gzip\r\n\r\n" + Chunk("abc") + "0\r\n\r\n", "body: abc"},
      {"gzip, chunked", kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n" + Chunk("abc") + "0\r\n\r\n", "body: abc"},
      {"CHUNKED", kOk + "TRANSFER-ENCODING: CHUNKED\r\n\r\n" + Chunk("abc") + "0\r\n\r\n", "body: abc"},
      {"a transfer-encoding without chunked reads until the close",
       kOk + "Transfer-Encoding: gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "body: 3\r\nabc\r\n0\r\n\r\n"},
      {"chunked with bare LF line ends", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n2;x\nde\n0\nT: 1\n\n",
       "body: abcde"},
      {"chunked, a space before the extension", kChunked + "3 ;x=1\r\nabc\r\n0\r\n\r\n", "body: abc"},
      {"chunked, size in upper case hex with leading zeros", kChunked + "000A\r\n0123456789\r\n0\r\n\r\n",
       "body: 0123456789"},
      {"chunked, bytes after the trailers ignored", kChunked + Chunk("ab") + "0\r\n\r\nnot the reply's", "body: ab"},
      {"chunked, a chunk line of exactly the bound",
       kChunked + Chunk("ab", ";x=" + std::string(kChunkLineBound - 4, 'e')) + "0\r\n\r\n", "body: ab"},
      {"chunked, the last chunk's line at the bound",
       kChunked + Chunk("ab") + "0;" + std::string(kChunkLineBound - 2, 'e') + "\r\n\r\n", "body: ab"},
      {"chunked, trailers of exactly the bound",
       kChunked + Chunk("ab") + "0\r\nX: " + std::string(kTrailerBound - 7, 't') + "\r\n\r\n", "body: ab"},
      {"status line and headers of exactly the bound",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nX: " + std::string(kReplyHeadBound - 43, 'h') + "\r\n\r\nz", "body: z"},
      {"a long status line counts against the head's bound",
       "HTTP/1.1 200 " + std::string(kReplyHeadBound - 36, 'r') + "\r\nContent-Length: 1\r\n\r\nz", "body: z"},
  };
  for (const auto& c : cases) ExpectAtEverySplit(c.name, c.reply, c.outcome);
}

TEST(ReplyReader, RefusesWhatItCannotReadHoweverTheBytesAreSplit) {
  // Numbers past 64 bits must be refused as too large, not wrapped: 184467440737095516160 is 10
  // times 2^64 and would wrap to 0, a length that reads until the close.
  const struct {
    const char* name;
    // A wrong chunk size shows where a line end must follow the data. For size 2 and abc, the c
    // stands there; for size 4 and ab, the CR LF is taken as data and the 0 of the next line
    // stands there.
    std::string reply;
    // A chunk line is limited by its length, not its value, so one made of leading zeros is
    // refused although its size is 1. With a Location, even a 200 ends in an error that carries
    // only the status, and an empty Location after it does not undo that.
    std::string outcome;
  } cases[] = {
      {"content-length as a list", kOk + "Content-Length: 3, 3\r\n\r\nabc", kBadLength},
      {"content-length as a list that is no number", kOk + "Content-Length: a, b\r\n\r\nabc", kBadLength},
      {"content-length twice, different values", kOk + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
       kInvalid + "Content-Length aparece mais de uma vez, com valores diferentes"},
      {"a chunk size that is not hex", kChunked + "zz\r\nab\r\n0\r\n\r\n", kBadChunkSize},
      {"an empty chunk-size line", kChunked + "\r\nab\r\n0\r\n\r\n", kBadChunkSize},
      {"a chunk size followed by other than an extension", kChunked + "2x\r\nab\r\n0\r\n\r\n", kBadChunkSize},
      {"a bare CR in a chunk line", kChunked + "2\rX\r\nab\r\n0\r\n\r\n", kBadChunkSize},
      {"chunk data longer than its size", kChunked + "2\r\nabc\r\n0\r\n\r\n", kBadChunkEnd},
      {"chunk data shorter than its size", kChunked + "4\r\nab\r\n0\r\n\r\n", kBadChunkEnd},
      {"a chunk line a byte over the bound",
       kChunked + Chunk("ab", ";x=" + std::string(kChunkLineBound - 3, 'e')) + "0\r\n\r\n", kLineTooLong},
      {"a chunk line of leading zeros", kChunked + std::string(kChunkLineBound + 1, '0') + "1\r\na\r\n0\r\n\r\n",
       kLineTooLong},
      {"a later chunk's line over the bound", kChunked + Chunk("ab") + Chunk("cd", ";" + std::string(5000, 'e')),
       kLineTooLong},
      {"the last chunk's line over the bound",
       kChunked + Chunk("ab") + "0;" + std::string(kChunkLineBound - 1, 'e') + "\r\n\r\n", kLineTooLong},
      {"a 64 KiB chunk extension", kChunked + Chunk("ab", ";" + std::string(64 << 10, 'e')), kLineTooLong},
      {"trailers a byte over the bound",
       kChunked + Chunk("ab") + "0\r\nX: " + std::string(kTrailerBound - 6, 't') + "\r\n\r\n", kTrailersTooLong},
      {"endless trailers", kChunked + Chunk("ab") + "0\r\n" + std::string(2 * kTrailerBound, 't'), kTrailersTooLong},
      {"status line and headers a byte over the bound",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nX: " + std::string(kReplyHeadBound - 42, 'h') + "\r\n\r\nz",
       kHeaderTooLong},
      {"a long status line and headers a byte over the bound",
       "HTTP/1.1 200 " + std::string(kReplyHeadBound - 35, 'r') + "\r\nContent-Length: 1\r\n\r\nz", kHeaderTooLong},
      {"a status line of the whole bound", "HTTP/1.1 200 " + std::string(kReplyHeadBound, 'r') + "\r\n\r\n",
       kHeaderTooLong},
      {"no line end at all", std::string(kReplyHeadBound + 1, 'x'), kHeaderTooLong},
      {"a chunk size past the body's bound", kChunked + "1FFFFFFFFFFFFFFFF\r\nab", kTooLarge},
      {"a content-length past 64 bits", kOk + "Content-Length: 184467440737095516160\r\n\r\nab", kTooLarge},
      {"closed inside a chunk", kChunked + "5\r\nab", kClosed},
      {"closed after a chunk's data", kChunked + "2\r\nab\r", kClosed},
      {"closed inside the trailers", kChunked + "0\r\nX: y\r\n", kClosed},
      {"closed before the length is read", kOk + "Content-Length: 10\r\n\r\nabc", kClosed},
      {"closed inside the header", kOk + "Content-Le", kClosed},
      {"closed before anything", "", kClosed},
      {"redirected", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", "error: 302 Found"},
      {"a 2xx with a Location", kOk + "Location: /x\r\nContent-Length: 0\r\n\r\n", "error: 200 OK"},
      {"a 2xx with a Location, then an empty one", kOk + "Location: /x\r\nLocation:\r\nContent-Length: 0\r\n\r\n",
       "error: 200 OK"},
      {"a 5xx", "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 3\r\n\r\nabc", "error: 503 Service Unavailable"},
  };
  for (const auto& c : cases) ExpectAtEverySplit(c.name, c.reply, c.outcome);
}

// Long replies: whole, byte by byte, and cut at every offset around the head
// and around the body's bound.
void ExpectInPieces(const char* name, const std::string& reply, const std::string& outcome) {
  // Shortens both sides before they are compared, so a mismatch does not print a megabyte.
  const auto shown = [](const std::string& text) { return text.size() < 100 ? text : text.substr(0, 100) + "..."; };
  EXPECT_EQ(shown(Read(reply, {})), shown(outcome)) << name << ", whole";
  EXPECT_EQ(shown(Read(reply, ByteByByte(reply.size()))), shown(outcome)) << name << ", byte by byte";
  // Visits offsets 1 to 100, then jumps to the last 100. The reply must be longer than 200 bytes:
  // at 101 to 200 the jump would land on 100 or before it, and the loop would never end.
  for (std::size_t cut = 1; cut < reply.size(); cut = cut == 100 ? reply.size() - 100 : cut + 1) {
    EXPECT_EQ(shown(Read(reply, {cut})), shown(outcome)) << name << ", cut at " << cut;
  }
}

TEST(ReplyReader, TheBodysBoundHoldsInEveryFraming) {
  const std::string at_bound(kReplyBodyBound, 'b');
  const std::string head = "HTTP/1.0 200 OK\r\n";
  const auto length = [&](std::size_t n) { return head + "Content-Length: " + std::to_string(n) + "\r\n\r\n"; };
  const auto chunked = [&](std::size_t n) {
    // Chunks are read under an HTTP/1.0 status line too, and the chunked rows rely on it.
    std::string reply = head + "Transfer-Encoding: chunked\r\n\r\n";
    const std::size_t piece = 64 * 1024;
    // The last piece takes what is left: 1 MiB makes 16 chunks of 64 KiB, and one byte more adds a
    // 17th chunk of a single byte.
    for (std::size_t sent = 0; sent < n; sent += piece) reply += Chunk(std::string(std::min(n - sent, piece), 'b'));
    return reply + "0\r\n\r\n";
  };
  // The bound is inclusive: exactly 1 MiB is accepted in each framing.
  ExpectInPieces("by length, exactly the bound", length(kReplyBodyBound) + at_bound, "body: " + at_bound);
  ExpectInPieces("chunked, exactly the bound", chunked(kReplyBodyBound), "body: " + at_bound);
  ExpectInPieces("until the close, exactly the bound", head + "\r\n" + at_bound, "body: " + at_bound);

  // A length past the bound is refused from the head alone, before its body.
  ExpectAtEverySplit("by length, a byte over", length(kReplyBodyBound + 1), kTooLarge);
  // 100001 in hexadecimal is 1,048,577. No data follows, so the size line alone must bring the
  // refusal; a reader waiting for data would report a closed connection instead.
  ExpectAtEverySplit("one chunk a byte over", head + "Transfer-Encoding: chunked\r\n\r\n100001\r\n", kTooLarge);
  // No single chunk is over the bound here, so only the running total, 16 times 65,536 plus 1, can
  // show the excess.
  ExpectInPieces("chunks adding up to a byte over", chunked(kReplyBodyBound + 1), kTooLarge);
  // Nothing in the head gives a length, so the excess shows only in the count of bytes received.
  ExpectInPieces("until the close, a byte over", head + "\r\n" + at_bound + "b", kTooLarge);
}

}  // namespace
}  // namespace orlavent
