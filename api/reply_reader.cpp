#include "api/reply_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>

#include <boost/beast/http/error.hpp>

#include "api/error.hpp"

namespace orlavent {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t kReadSize = 64 * 1024;

// A body up to this size, one read, grows as appending makes it grow; see
// AppendBody.
constexpr std::size_t kSmallBody = kReadSize;

std::string_view View(boost::asio::const_buffer buffer) {
  return {static_cast<const char*>(buffer.data()), buffer.size()};
}

// The status code is the second space-separated token, read as a decimal
// number with an optional sign; none when it is anything else.
std::optional<long> StatusCode(std::string_view token) {
  std::string_view digits = token;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return code;
}

}  // namespace

ReplyReader::ReplyReader(std::string peer) : peer_(std::move(peer)) {
  on_chunk_header_ = [this](std::uint64_t size, std::string_view, boost::system::error_code&) {
    if (size != 0) at_chunk_line_ = false;
  };
  on_chunk_body_ = [this](std::uint64_t remain, std::string_view data, boost::system::error_code&) {
    AppendBody(data);
    if (remain == data.size()) at_chunk_line_ = after_chunk_ = true;
    return data.size();
  };
}

boost::asio::mutable_buffer ReplyReader::Prepare() {
  try {
    return input_.prepare(kReadSize);
  } catch (const std::bad_alloc&) {
    Fail("Memória insuficiente para receber a resposta de " + peer_);
  }
}

void ReplyReader::Commit(std::size_t size) {
  input_.commit(size);
  try {
    if (framing_ == Framing::kHeader) {
      if (!parser_) ReadStatusLine();
      if (parser_) ReadHeader();
    }
    if (framing_ == Framing::kChunked) {
      ReadChunked();
    } else if (framing_ != Framing::kHeader) {
      TakeDirectly();
    }
  } catch (const std::bad_alloc&) {
    Fail("Memória insuficiente para receber a resposta de " + peer_);
  }
}

void ReplyReader::CommitEof() {
  if (framing_ == Framing::kUntilClose) {
    done_ = true;
    return;
  }
  Fail("Falha ao receber a resposta de " + peer_ + "\nA conexão foi encerrada antes do fim da resposta");
}

std::string ReplyReader::TakeBody() {
  if (!refusal_.empty()) throw Error(refusal_, FailureKind::kRefused);
  return std::move(body_);
}

std::string ReplyReader::Head() const {
  if (!parser_) return std::string(View(input_.data()));
  if (HeaderRead()) return head_;
  const std::string_view pending = View(input_.data());
  return raw_status_line_ + std::string(pending.substr(std::min(normalised_line_size_, pending.size())));
}

std::optional<std::uint64_t> ReplyReader::ContentLength() const {
  if (!HeaderRead()) return std::nullopt;
  if (const auto announced = parser_->content_length()) return *announced;
  return std::nullopt;
}

void ReplyReader::ReadStatusLine() {
  const std::string_view received = View(input_.data());
  const std::size_t line_feed = received.substr(0, kHeaderLimit).find('\n');
  if (line_feed == std::string_view::npos) {
    if (received.size() >= kHeaderLimit) FailInvalid(http::error::header_limit);
    return;
  }
  std::string_view line = received.substr(0, line_feed);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  const std::size_t space = line.find(' ');
  const std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  const std::string_view token = rest.substr(0, rest.find(' '));
  const std::optional<long> code = StatusCode(token);
  status_text_ = rest;
  // A reply that is not 2xx fails with its code and reason phrase as sent,
  // once as much of it is read as the operator is shown.
  if (!code) {
    refusal_ = "'" + std::string(token) + "' is not a valid integer value";
  } else if (*code < 200 || *code > 299) {
    refusal_ = status_text_;
  }
  raw_status_line_ = received.substr(0, line_feed + 1);

  // Beast reads the rest behind a status line of the one form it accepts; the
  // code is kept, since 204 says there is no body. A code of another size
  // has no rule of its own: the headers alone frame its body.
  const long framing_code = code && *code >= 100 && *code <= 999 ? *code : 500;
  std::string normalised = "HTTP/1.1 " + std::to_string(framing_code) + " OK\r\n";
  normalised_line_size_ = normalised.size();
  // The status line as sent counts against the header limit.
  header_room_ = kHeaderLimit - (line_feed + 1) + normalised.size();
  normalised += received.substr(line_feed + 1);
  input_.clear();
  const auto room = input_.prepare(normalised.size());
  std::memcpy(room.data(), normalised.data(), normalised.size());
  input_.commit(normalised.size());

  parser_.emplace();
  // One step at a time: the header first, then each chunk-size line apart
  // from the data around it, so that each line is checked before Beast reads it.
  parser_->eager(false);
  parser_->header_limit(static_cast<std::uint32_t>(header_room_));
  parser_->body_limit(kBodyLimit);
  parser_->on_chunk_header(on_chunk_header_);
  parser_->on_chunk_body(on_chunk_body_);
}

void ReplyReader::ReadHeader() {
  // Beast gets the header only once it is whole: it counts its limit from the
  // end of the status line when the header comes whole and from its start
  // when it comes in pieces, and it takes complete lines as they come.
  const std::string_view pending = View(input_.data());
  if (pending.substr(0, header_room_).find("\r\n\r\n") == std::string_view::npos) {
    if (pending.size() >= header_room_) FailInvalid(http::error::header_limit);
    return;
  }
  boost::system::error_code ec;
  const std::size_t used = parser_->put(input_.data(), ec);
  if (ec) FailInvalid(ec);
  head_ = raw_status_line_ + std::string(pending.substr(normalised_line_size_, used - normalised_line_size_));
  input_.consume(used);
  // A 2xx reply that points elsewhere is not the answer; it is not followed.
  if (refusal_.empty() && !parser_->get()[http::field::location].empty()) refusal_ = status_text_;
  if (parser_->is_done()) {
    done_ = true;  // no body: 204, or a length of 0
    framing_ = Framing::kLength;
  } else if (parser_->chunked()) {
    framing_ = Framing::kChunked;
  } else if (const auto length = parser_->content_length()) {
    framing_ = Framing::kLength;
    content_length_ = *length;  // Beast has refused one over the body limit
  } else {
    framing_ = Framing::kUntilClose;
  }
}

void ReplyReader::ReadChunked() {
  while (!done_ && input_.size() != 0) {
    if (at_chunk_line_ && !ChunkLineReady(View(input_.data()))) return;
    boost::system::error_code ec;
    const std::size_t used = parser_->put(input_.data(), ec);
    input_.consume(used);
    if (ec == http::error::need_more) return;
    if (ec) FailInvalid(ec);
    done_ = parser_->is_done() || RefusalRead();
    if (used == 0) return;
  }
}

// Whether Beast may read the chunk-size line that is pending; fails once the
// line, or the trailers after the last one, are past their limits. The
// verdict depends only on the bytes, never on how they were split: a line is
// too long once more than the limit has arrived before its first CR, and the
// trailers once the limit has passed without the empty line that ends them.
bool ReplyReader::ChunkLineReady(std::string_view pending) const {
  if (after_chunk_) {
    // The CR LF that ends the data before; Beast refuses anything else.
    if (!pending.starts_with("\r\n")) return true;
    pending.remove_prefix(2);
  }
  const std::size_t cr = pending.find('\r');
  if (std::min(cr, pending.size()) > kChunkLineLimit) {
    FailInvalid("A linha de tamanho de um bloco excede o limite de " + std::to_string(kChunkLineLimit / 1024) + " KiB");
  }
  if (cr == std::string_view::npos || !pending.substr(cr).starts_with("\r\n")) return true;

  // Only the last chunk, of size 0, has trailers after its line. Beast gets
  // it once it is whole (it asserts on some ways of getting it in pieces).
  const std::string_view size = pending.substr(0, pending.find_first_not_of("0123456789abcdefABCDEF"));
  if (size.empty() || size.find_first_not_of('0') != std::string_view::npos) return true;
  const std::string_view trailers = pending.substr(cr);  // from the line's CR LF to the empty line
  if (trailers.substr(0, kHeaderLimit + 2).find("\r\n\r\n") != std::string_view::npos) return true;
  if (trailers.size() >= kHeaderLimit + 2) {
    FailInvalid("Os campos após o último bloco excedem o limite de " + std::to_string(kHeaderLimit / 1024) + " KiB");
  }
  return false;
}

void ReplyReader::TakeDirectly() {
  const std::string_view arrived = View(input_.data());
  // Bytes past the announced length are not the reply's.
  std::size_t wanted =
      framing_ == Framing::kLength
          ? static_cast<std::size_t>(std::min<std::uint64_t>(arrived.size(), content_length_ - body_.size()))
          : arrived.size();
  // Of a refused reply only the start is kept.
  if (!refusal_.empty()) wanted = std::min(wanted, kRefusalKept + 1 - std::min(body_.size(), kRefusalKept + 1));
  AppendBody(arrived.substr(0, wanted));
  input_.consume(input_.size());
  if (framing_ == Framing::kLength) done_ = body_.size() == content_length_;
  done_ = done_ || RefusalRead();
}

// Storage grows with the bytes that arrived, never with a length that was
// only announced, and never holds the body twice. Up to one read the string
// grows as appending makes it grow. Past that:
// - an announced length is taken sixteen times what is held, and all of it
//   once that reaches half of it: each copy then holds less than the whole
//   body twice over, and the copies add up to a small part of it;
// - with no length announced, the string takes room for the body limit at
//   once: address space, not memory, since Linux backs a page only once it
//   is written. Growing by copies instead held up to twice the body at the
//   last copy (2.0x, read until the close, before) and faulted every page in
//   again at each copy (a 1 MiB exchange took twice the floor's time).
void ReplyReader::AppendBody(std::string_view bytes) {
  const std::size_t needed = body_.size() + bytes.size();
  if (needed > kBodyLimit) FailInvalid(http::error::body_limit);
  if (needed > body_.capacity() && needed > kSmallBody) {
    if (framing_ != Framing::kLength) {
      body_.reserve(kBodyLimit);
    } else {
      const auto length = static_cast<std::size_t>(content_length_);
      const std::size_t grown = std::max(needed, 16 * body_.capacity());
      body_.reserve(2 * grown >= length ? length : grown);
    }
  }
  body_.append(bytes);
}

void ReplyReader::FailInvalid(const boost::system::error_code& ec) const {
  if (ec == http::error::header_limit) {
    Fail("O cabeçalho da resposta de " + peer_ + " excede o limite de " + std::to_string(kHeaderLimit / 1024) + " KiB");
  }
  if (ec == http::error::body_limit) {
    Fail("A resposta de " + peer_ + " excede o limite de " + std::to_string(kBodyLimit >> 20) + " MiB");
  }
  FailInvalid(ec.message());
}

void ReplyReader::FailInvalid(std::string_view why) const {
  Fail("Resposta HTTP inválida de " + peer_ + "\n" + std::string(why));
}

}  // namespace orlavent
