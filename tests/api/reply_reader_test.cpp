#include "api/reply_reader.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "api/charset.hpp"
#include "api/error.hpp"

namespace orlavent {
namespace {

const std::string kPeer = "servidor:80";
const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
const std::string kInvalid = "error: Resposta HTTP inválida de servidor:80\n";
const std::string kLineTooLong = kInvalid + "A linha de tamanho de um bloco excede o limite de 4 KiB";
const std::string kTrailersTooLong = kInvalid + "Os campos após o último bloco excedem o limite de 8 KiB";
const std::string kHeaderTooLong = "error: O cabeçalho da resposta de servidor:80 excede o limite de 8 KiB";
const std::string kClosed =
    "error: Falha ao receber a resposta de servidor:80\nA conexão foi encerrada antes do fim da resposta";

// Feeds the reply in pieces that end at `cuts`, then the close if the reader
// still wants more; "body: ..." or "error: ..." (in UTF-8).
std::string Read(std::string_view reply, const std::vector<std::size_t>& cuts) {
  ReplyReader reader(kPeer);
  try {
    std::size_t at = 0;
    auto cut = cuts.begin();
    while (!reader.Done()) {
      if (at == reply.size()) {
        reader.CommitEof();
        break;
      }
      const std::size_t end = cut == cuts.end() ? reply.size() : *cut++;
      while (at < end && !reader.Done()) {
        const auto room = reader.Prepare();
        const std::size_t n = std::min(room.size(), end - at);
        std::memcpy(room.data(), reply.data() + at, n);
        at += n;
        reader.Commit(n);
      }
    }
    return "body: " + reader.TakeBody();
  } catch (const Error& e) {
    return "error: " + Cp1252ToUtf8(e.what());
  }
}

std::vector<std::size_t> ByteByByte(std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i <= size; ++i) cuts.push_back(i);
  return cuts;
}

// Whole, cut in two at every offset (or at a stride for long replies), and a
// byte at a time: one outcome for all of them.
void ExpectAtEverySplit(const char* name, const std::string& reply, const std::string& outcome) {
  EXPECT_EQ(Read(reply, {}), outcome) << name << ", whole";
  const std::size_t stride = reply.size() < 2048 ? 1 : 61;
  for (std::size_t cut = 1; cut < reply.size(); cut += stride) {
    const std::string split = Read(reply, {cut});
    if (split != outcome) {
      ADD_FAILURE() << name << ", cut at " << cut << ": " << split.substr(0, 200);
      return;
    }
  }
  EXPECT_EQ(Read(reply, ByteByByte(reply.size())), outcome) << name << ", byte by byte";
}

std::string Chunk(std::string_view data, std::string_view extensions = "") {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + std::string(extensions) + "\r\n" + std::string(data) + "\r\n";
}

TEST(ReplyReader, ReadsEachFramingHoweverTheBytesAreSplit) {
  const struct {
    const char* name;
    std::string reply;
    std::string outcome;
  } cases[] = {
      {"content-length", kOk + "Content-Length: 5\r\n\r\nabcde", "body: abcde"},
      {"content-length, bytes past it ignored", kOk + "Content-Length: 2\r\n\r\nabcde", "body: ab"},
      {"content-length 0", kOk + "Content-Length: 0\r\n\r\n", "body: "},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "body: "},
      {"until close", "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<a>x</a>", "body: <a>x</a>"},
      {"until close, nothing", "HTTP/1.0 200 OK\r\n\r\n", "body: "},
      {"chunked, extensions and trailers",
       kChunked + Chunk("<a>") + Chunk("text", ";ext=1;q=\"v\"") + Chunk("</a>") + "0;last\r\nX-T: t\r\nY: u\r\n\r\n",
       "body: <a>text</a>"},
      {"chunked, size in upper case hex with leading zeros", kChunked + "000A\r\n0123456789\r\n0\r\n\r\n",
       "body: 0123456789"},
      {"chunked, a chunk line of exactly the limit",
       kChunked + Chunk("ab", ";x=" + std::string(4096 - 4, 'e')) + "0\r\n\r\n", "body: ab"},
      {"chunked, the last chunk's line at the limit", kChunked + Chunk("ab") + "0;" + std::string(4094, 'e') + "\r\n\r\n",
       "body: ab"},
      {"chunked, trailers of exactly the limit",
       kChunked + Chunk("ab") + "0\r\nX: " + std::string(8192 - 7, 't') + "\r\n\r\n", "body: ab"},
      {"status line and headers of exactly the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nX: " + std::string(8192 - 43, 'h') + "\r\n\r\nz", "body: z"},
      {"a long status line counts against the header limit",
       "HTTP/1.1 200 " + std::string(8192 - 36, 'r') + "\r\nContent-Length: 1\r\n\r\nz", "body: z"},
  };
  for (const auto& c : cases) ExpectAtEverySplit(c.name, c.reply, c.outcome);
}

TEST(ReplyReader, RefusesWhatPassesALimitHoweverTheBytesAreSplit) {
  const struct {
    const char* name;
    std::string reply;
    std::string outcome;
  } cases[] = {
      {"a chunk line a byte over the limit", kChunked + Chunk("ab", ";x=" + std::string(4096 - 3, 'e')) + "0\r\n\r\n",
       kLineTooLong},
      {"a chunk line of leading zeros", kChunked + std::string(5000, '0') + "1\r\na\r\n0\r\n\r\n", kLineTooLong},
      {"a later chunk's line over the limit", kChunked + Chunk("ab") + Chunk("cd", ";" + std::string(5000, 'e')),
       kLineTooLong},
      {"the last chunk's line over the limit", kChunked + Chunk("ab") + "0;" + std::string(4095, 'e') + "\r\n\r\n",
       kLineTooLong},
      {"a 64 KiB chunk extension", kChunked + Chunk("ab", ";" + std::string(64 << 10, 'e')), kLineTooLong},
      {"trailers a byte over the limit", kChunked + Chunk("ab") + "0\r\nX: " + std::string(8192 - 6, 't') + "\r\n\r\n",
       kTrailersTooLong},
      {"endless trailers", kChunked + Chunk("ab") + "0\r\n" + std::string(20000, 't'), kTrailersTooLong},
      {"status line and headers a byte over the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nX: " + std::string(8192 - 42, 'h') + "\r\n\r\nz", kHeaderTooLong},
      {"a long status line and headers a byte over the limit",
       "HTTP/1.1 200 " + std::string(8192 - 35, 'r') + "\r\nContent-Length: 1\r\n\r\nz", kHeaderTooLong},
      {"a status line of the whole limit", "HTTP/1.1 200 " + std::string(8192, 'r') + "\r\n\r\n", kHeaderTooLong},
      {"no line end at all", std::string(9000, 'x'), kHeaderTooLong},
      {"a bare CR in a chunk line", kChunked + "2\rX\r\nab\r\n0\r\n\r\n", kInvalid + "bad line ending"},
      {"chunk data not followed by CR LF", kChunked + "2\r\nabc\r\n0\r\n\r\n", kInvalid + "bad chunk"},
      {"not hex", kChunked + "zz\r\nab\r\n0\r\n\r\n", kInvalid + "bad chunk"},
      {"closed inside a chunk", kChunked + "5\r\nab", kClosed},
      {"closed inside the trailers", kChunked + "0\r\nX: y\r\n", kClosed},
      {"closed before the length is read", kOk + "Content-Length: 10\r\n\r\nabc", kClosed},
      {"closed inside the header", kOk + "Content-Le", kClosed},
      {"redirected", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", "error: 302 Found"},
      {"a 2xx with a Location", kOk + "Location: /x\r\nContent-Length: 0\r\n\r\n", "error: 200 OK"},
  };
  for (const auto& c : cases) ExpectAtEverySplit(c.name, c.reply, c.outcome);
}

TEST(ReplyReader, BodyLimitHoldsInEveryFraming) {
  const std::string over_limit = std::to_string(ReplyReader::kBodyLimit + 1);
  const std::string too_large = "error: A resposta de servidor:80 excede o limite de 64 MiB";
  EXPECT_EQ(Read(kOk + "Content-Length: " + over_limit + "\r\n\r\n", {}), too_large);
  EXPECT_EQ(Read(kChunked + "4000001\r\n", {}), too_large);
  const std::string chunk = Chunk(std::string(1 << 20, 'c'));
  std::string chunked = kChunked;
  for (int i = 0; i <= 64; ++i) chunked += chunk;
  EXPECT_EQ(Read(chunked, {}), too_large);
  EXPECT_EQ(Read("HTTP/1.0 200 OK\r\n\r\n" + std::string(ReplyReader::kBodyLimit + 1, 'b'), {}), too_large);
  const std::string at_limit = std::string(ReplyReader::kBodyLimit, 'b');
  EXPECT_TRUE(Read("HTTP/1.0 200 OK\r\n\r\n" + at_limit, {}) == "body: " + at_limit);
}

#ifdef __GLIBC__
// What an announced length alone makes the client take: glibc's count of the
// bytes it has handed out, not resident memory.
std::size_t BytesAllocated() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(ReplyReader, AnAnnouncedLengthIsNotTakenBeforeTheBytesArrive) {
  const std::string head = kOk + "Content-Length: " + std::to_string(ReplyReader::kBodyLimit) + "\r\n\r\n";
  ReplyReader reader(kPeer);
  const std::size_t before = BytesAllocated();
  for (std::size_t sent = 0; sent < head.size() + (256 << 10);) {
    const auto room = reader.Prepare();
    const std::size_t n = std::min(room.size(), std::size_t{4096});
    std::memset(room.data(), 'x', n);
    if (sent < head.size()) {
      const std::size_t h = std::min(n, head.size() - sent);
      std::memcpy(room.data(), head.data() + sent, h);
      reader.Commit(h);
      sent += h;
    } else {
      reader.Commit(n);
      sent += n;
    }
  }
  EXPECT_LT(BytesAllocated() - before, std::size_t{2} << 20);
  EXPECT_FALSE(reader.Done());
}
#endif

}  // namespace
}  // namespace orlavent
