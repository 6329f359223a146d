// Arbitrary bytes as the server's whole reply, through the exchange's own
// reply reader, once as large reads and once in pieces of the sizes the first
// byte chooses. Oracles:
// - both ways give the same outcome: message, refusal, body, head;
// - a plain reading of the whole reply by the exchange's framing rules,
//   written here apart from the reader, gives that outcome too;
// - where Beast's parser accepts the reply and the rules read it as Beast
//   does (no bare LF, every line a field, no Content-Length of 0 or given as
//   a list, chunked only as the last coding, a status that has a body),
//   Beast's body is the reader's.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/range/iterator_range.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/dynamic_body.hpp>

#include "api/bounds.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/reply_reader.hpp"

namespace {

using orlavent::Cp1252ToUtf8;
using orlavent::kBodyCapture;
using orlavent::kChunkLineBound;
using orlavent::kReplyBodyBound;
using orlavent::kReplyHeadBound;
using orlavent::kTrailerBound;

constexpr std::string_view kPeer = "fuzz:80";

struct Outcome {
  std::string message;  // "" for a body, else the message (UTF-8)
  std::string refusal;  // what the status line or a Location made of it (UTF-8)
  std::string body;     // the body, or as far as it came, as received
  std::string head;     // once the header is read, as received

  bool operator==(const Outcome&) const = default;
};

Outcome ReadInPieces(std::string_view reply, std::size_t piece) {
  orlavent::ReplyReader reader{std::string(kPeer)};
  Outcome outcome;
  try {
    while (!reader.Done()) {
      if (reply.empty()) {
        reader.CommitEof();
        break;
      }
      const auto room = reader.Prepare();
      const std::size_t n = std::min({piece, reply.size(), room.size()});
      std::memcpy(room.data(), reply.data(), n);
      reply.remove_prefix(n);
      reader.Commit(n);
    }
    if (reader.Refusal().empty()) outcome.body = reader.TakeBody();
  } catch (const orlavent::Error& e) {
    outcome.message = Cp1252ToUtf8(e.what());
  }
  if (!reader.Refusal().empty() && outcome.message.empty()) {
    outcome.message = Cp1252ToUtf8(reader.Refusal());
  }
  outcome.refusal = Cp1252ToUtf8(reader.Refusal());
  if (outcome.body.empty()) outcome.body = reader.BodySoFar();
  if (reader.HeaderRead()) outcome.head = reader.Head();
  if (outcome.body.size() > kReplyBodyBound) __builtin_trap();
  return outcome;
}

// The framing rules, read off the whole reply at once: each part in turn,
// the first fault in the order of the bytes ends the reading.
class RulesReading {
 public:
  explicit RulesReading(std::string_view reply) : reply_(reply) {}

  Outcome Read() {
    ReadHead() && ReadBody();
    if (outcome_.message.empty()) outcome_.message = outcome_.refusal;
    outcome_.body = body_;
    return outcome_;
  }

 private:
  static std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return lowered;
  }
  static std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
  }
  static bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  static std::string_view Significant(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : digits.substr(first);
  }
  // A decimal number, as a 64-bit one or, past that, its largest.
  static std::uint64_t Saturated(std::string_view digits) {
    const std::string_view significant = Significant(digits);
    if (significant.size() > 20) return ~std::uint64_t{0};
    unsigned __int128 value = 0;
    for (const char c : significant) value = value * 10 + static_cast<unsigned>(c - '0');
    return value > ~std::uint64_t{0} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(value);
  }
  static std::string_view Chomp(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  bool Stop(std::string message) {
    outcome_.message = std::move(message);
    return false;
  }
  bool Invalid(const std::string& why) { return Stop("Resposta HTTP inválida de " + std::string(kPeer) + "\n" + why); }
  bool ClosedEarly() {
    return Stop("Falha ao receber a resposta de " + std::string(kPeer) + "\nA conexão foi encerrada antes do fim da resposta");
  }
  bool TooLarge() { return Stop("A resposta de " + std::string(kPeer) + " excede o limite de 1 MiB"); }
  bool Refused() const { return !outcome_.refusal.empty(); }

  // The body so far, with what a refused reply keeps; false once that is
  // all of a refused reply that is read.
  bool Keep(std::string_view bytes) {
    if (Refused()) bytes = bytes.substr(0, kBodyCapture + 1 - body_.size());
    body_.append(bytes);
    return !(Refused() && body_.size() > kBodyCapture);
  }

  bool ReadHead() {
    std::size_t head_size = 0;
    bool status_line = true;
    std::uint64_t length = 0;
    bool has_length = false, chunked = false, located = false;
    for (;;) {
      const std::size_t lf = reply_.find('\n', at_);
      const std::size_t size = lf == std::string_view::npos ? reply_.size() - at_ + 1 : lf + 1 - at_;
      if (head_size + size > kReplyHeadBound) {
        return Stop("O cabeçalho da resposta de " + std::string(kPeer) + " excede o limite de 64 KiB");
      }
      if (lf == std::string_view::npos) return ClosedEarly();
      const std::string_view line = Chomp(reply_.substr(at_, lf - at_));
      at_ = lf + 1;
      head_size += size;
      if (status_line) {
        status_line = false;
        // The code is the second token, in decimal, an optional "+" first
        // (and a "-", which makes no code 2xx); it must fit a long.
        const std::size_t space = line.find(' ');
        status_text_ = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
        const std::string token = status_text_.substr(0, status_text_.find(' '));
        std::string_view digits = token;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        const bool negative = digits.starts_with('-');
        if (negative) digits.remove_prefix(1);
        const std::string_view significant = Significant(digits);
        const bool fits = significant.size() < 19 ||
                          (significant.size() == 19 && significant <= (negative ? "9223372036854775808" : "9223372036854775807"));
        if (!AllDigits(digits) || !fits) {
          outcome_.refusal = Cp1252ToUtf8("'" + token + "' is not a valid integer value");
        } else if (negative || significant.size() != 3 || significant < "200" || significant > "299") {
          outcome_.refusal = Cp1252ToUtf8(status_text_);
        }
        continue;
      }
      if (line.empty()) break;
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) continue;
      const std::string name = Lowered(line.substr(0, colon));
      if (name.find(' ') != std::string::npos || name.find('\t') != std::string::npos) continue;
      const std::string_view value = Trim(line.substr(colon + 1));
      if (name == "content-length") {
        // A list is refused; any other value that is not a number frames nothing.
        if (value.find(',') != std::string_view::npos) return Invalid("O valor de Content-Length não é um número decimal");
        if (value.empty() || !AllDigits(value)) continue;
        const std::uint64_t this_length = Saturated(value);
        if (has_length && this_length != length) {
          return Invalid("Content-Length aparece mais de uma vez, com valores diferentes");
        }
        has_length = true;
        length = this_length;
      } else if (name == "transfer-encoding") {
        chunked = chunked || Lowered(value).find("chunked") != std::string::npos;
      } else if (name == "location") {
        located = located || !value.empty();
      }
    }
    if (!Refused() && located) outcome_.refusal = Cp1252ToUtf8(status_text_);
    outcome_.head = reply_.substr(0, at_);
    framing_ = has_length && length != 0 ? kLength : chunked ? kChunked : kUntilClose;
    length_ = length;
    return true;
  }

  bool ReadBody() {
    const std::string_view rest = reply_.substr(at_);
    switch (framing_) {
      case kLength:
        if (length_ > kReplyBodyBound) return TooLarge();
        if (!Keep(rest.substr(0, length_))) return false;
        return rest.size() < length_ ? ClosedEarly() : true;
      case kUntilClose:
        if (!Keep(rest.substr(0, kReplyBodyBound))) return false;
        return rest.size() > kReplyBodyBound ? TooLarge() : true;
      case kChunked:
        return ReadChunks();
    }
    return false;
  }

  bool ReadChunks() {
    for (;;) {
      const std::size_t lf = reply_.find('\n', at_);
      std::string_view line = reply_.substr(at_, lf == std::string_view::npos ? std::string_view::npos : lf - at_);
      line = Chomp(line);  // without its end; a last CR may yet be one
      if (line.size() > kChunkLineBound) return Invalid("A linha de tamanho de um bloco excede o limite de 4 KiB");
      if (lf == std::string_view::npos) return ClosedEarly();
      at_ = lf + 1;
      std::size_t digits = 0;
      std::uint64_t size = 0;
      for (; digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits])); ++digits) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[digits])));
        if (size <= kReplyBodyBound) size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      }
      const std::string_view extensions = Trim(line.substr(digits));
      if (digits == 0 || (!extensions.empty() && extensions.front() != ';')) {
        return Invalid("O tamanho de um bloco não é um número hexadecimal");
      }
      if (body_.size() + size > kReplyBodyBound) return TooLarge();
      if (size == 0) return ReadTrailers();
      const std::string_view data = reply_.substr(at_, size);
      if (!Keep(data)) return false;
      if (data.size() < size) return ClosedEarly();
      at_ += size;
      const std::string_view after = reply_.substr(at_);
      if (after.starts_with("\r\n")) {
        at_ += 2;
      } else if (after.starts_with('\n')) {
        at_ += 1;
      } else if (after.empty() || after == "\r") {
        return ClosedEarly();
      } else {
        return Invalid("Os dados de um bloco não terminam onde o seu tamanho indica");
      }
    }
  }

  bool ReadTrailers() {
    std::size_t size = 0;
    for (;;) {
      const std::size_t lf = reply_.find('\n', at_);
      const std::size_t line = lf == std::string_view::npos ? reply_.size() - at_ + 1 : lf + 1 - at_;
      if (size + line > kTrailerBound) return Invalid("Os campos após o último bloco excedem o limite de 8 KiB");
      if (lf == std::string_view::npos) return ClosedEarly();
      size += line;
      const bool empty = Chomp(reply_.substr(at_, lf - at_)).empty();
      at_ = lf + 1;
      if (empty) return true;
    }
  }

  std::string_view reply_;
  std::size_t at_ = 0;
  std::string status_text_;
  enum { kLength, kChunked, kUntilClose } framing_ = kUntilClose;
  std::uint64_t length_ = 0;
  std::string body_;  // as received
  Outcome outcome_;
};

// Beast's body, where Beast reads the reply as the rules do; false elsewhere.
bool BeastBody(std::string_view reply, std::string& body) {
  namespace http = boost::beast::http;
  // A body that grows as it comes: a string body reserves whatever length
  // Beast takes from the header.
  http::response_parser<http::dynamic_body> parser;
  parser.eager(true);
  parser.body_limit(kReplyBodyBound);
  boost::system::error_code ec;
  for (std::size_t used = 0; used < reply.size() && !parser.is_done();) {
    const std::size_t taken = parser.put(boost::asio::buffer(reply.data() + used, reply.size() - used), ec);
    used += taken;
    if (ec == http::error::need_more) ec = {};
    if (ec) return false;
    if (taken == 0) break;
  }
  if (!parser.is_header_done()) return false;
  if (!parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done() || !parser.is_header_done()) return false;
  const auto& message = parser.get();
  const int code = message.result_int();
  if (code < 200 || code > 299 || code == 204) return false;
  for (const auto& location : boost::make_iterator_range(message.equal_range(http::field::location))) {
    if (!location.value().empty()) return false;
  }
  // Beast takes a list of equal lengths ("3, 3") as one, which HTTP allows;
  // the client refuses anything but digits.
  for (const auto& length : boost::make_iterator_range(message.equal_range(http::field::content_length))) {
    if (length.value().find(',') != std::string_view::npos) return false;
  }
  if (message.count(http::field::transfer_encoding) != 0 && !parser.chunked()) return false;
  if (const auto length = parser.content_length(); length && *length == 0) return false;
  body = boost::beast::buffers_to_string(message.body().data());
  return true;
}

// The two outcomes that differ, shown for whoever reads the finding.
[[noreturn]] void Mismatch(const char* what, const Outcome& a, const Outcome& b) {
  const auto shown = [](const Outcome& o) {
    std::string text = "message [" + o.message + "] refusal [" + o.refusal + "] body " + std::to_string(o.body.size()) +
                       " [" + o.body.substr(0, 200) + "] head [" + o.head.substr(0, 200) + "]";
    return text;
  };
  std::fprintf(stderr, "%s\n  %s\n  %s\n", what, shown(a).c_str(), shown(b).c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
  const Outcome whole = ReadInPieces(reply, reply.size() + 1);
  if (const Outcome split = ReadInPieces(reply, piece); whole != split) Mismatch("whole / in pieces", whole, split);
  if (const Outcome rules = RulesReading(reply).Read(); whole != rules) Mismatch("reader / rules", whole, rules);
  // Beast reads far past any bound of ours; only small replies are compared.
  std::string beast_body;
  if (reply.size() < kChunkLineBound && BeastBody(reply, beast_body)) {
    if (!whole.message.empty() || whole.body != beast_body) Mismatch("reader / Beast", whole, Outcome{.body = beast_body});
  }
  return 0;
}
