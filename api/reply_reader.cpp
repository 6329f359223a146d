#include "api/reply_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include <boost/beast/http/error.hpp>

#include "api/error.hpp"

namespace orlavent {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t kReadSize = 64 * 1024;

std::string_view View(boost::asio::const_buffer buffer) {
  return {static_cast<const char*>(buffer.data()), buffer.size()};
}

// The status code is the second space-separated token, read as a decimal
// number with an optional sign; anything else is refused with the token quoted.
long StatusCode(std::string_view token) {
  std::string_view digits = token;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
    throw Error("'" + std::string(token) + "' is not a valid integer value");
  }
  return code;
}

}  // namespace

ReplyReader::ReplyReader(std::string peer) : peer_(std::move(peer)) {}

boost::asio::mutable_buffer ReplyReader::Prepare() {
  if (!direct_) return input_.prepare(kReadSize);
  if (!content_length_ && body_.size() - received_ < kReadSize) {
    // Until the close the size is unknown: room for one more read, the string
    // growing its capacity geometrically as appending does.
    body_.resize(received_ + kReadSize);
  }
  return boost::asio::buffer(body_.data() + received_, body_.size() - received_);
}

void ReplyReader::Commit(std::size_t size) {
  if (direct_) {
    received_ += size;
    CheckBodyLimit();
    direct_done_ = content_length_ && received_ == *content_length_;
    return;
  }
  input_.commit(size);
  if (!parser_) ReadStatusLine();
  if (parser_) ReadRest();
}

void ReplyReader::CommitEof() {
  if (direct_) {
    if (!content_length_) {
      body_.resize(received_);
      direct_done_ = true;
      return;
    }
  } else if (parser_) {
    boost::system::error_code ec;
    parser_->put_eof(ec);
    if (!ec && parser_->is_done()) return;
  }
  Fail("Falha ao receber a resposta de " + peer_ + "\nA conexão foi encerrada antes do fim da resposta");
}

std::string ReplyReader::TakeBody() { return direct_ ? std::move(body_) : std::move(parser_->get().body()); }

void ReplyReader::ReadStatusLine() {
  const std::string_view received = View(input_.data());
  const std::size_t line_feed = received.find('\n');
  if (line_feed == std::string_view::npos) {
    if (received.size() > kHeaderLimit) FailInvalid(http::error::header_limit);
    return;
  }
  std::string_view line = received.substr(0, line_feed);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  const std::size_t space = line.find(' ');
  const std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  const long code = StatusCode(rest.substr(0, rest.find(' ')));
  // A reply that is not 2xx fails with its code and reason phrase as sent; its
  // headers and body are discarded unread.
  if (code < 200 || code > 299) throw Error(std::string(rest));
  status_text_ = rest;

  // Beast reads the rest behind a status line of the one form it accepts; the
  // code is kept, since 204 says there is no body.
  std::string normalised = "HTTP/1.1 " + std::to_string(code) + " OK\r\n";
  normalised += received.substr(line_feed + 1);
  input_.clear();
  const auto room = input_.prepare(normalised.size());
  std::memcpy(room.data(), normalised.data(), normalised.size());
  input_.commit(normalised.size());

  parser_.emplace();
  parser_->eager(false);  // stop after the header: the framing decides who reads the body
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
}

void ReplyReader::ReadRest() {
  while (input_.size() != 0 && !parser_->is_done()) {
    const bool had_header = parser_->is_header_done();
    boost::system::error_code ec;
    input_.consume(parser_->put(input_.data(), ec));
    if (ec == http::error::need_more) return;
    if (ec) FailInvalid(ec);
    if (!had_header && parser_->is_header_done()) {
      // A 2xx reply that points elsewhere is not the answer; it is not followed.
      const auto location = parser_->get()[http::field::location];
      if (!location.empty()) throw Error(status_text_);
      if (!parser_->is_done() && !parser_->chunked()) return ReceiveDirectly();
      parser_->eager(true);
    }
  }
}

void ReplyReader::ReceiveDirectly() {
  direct_ = true;
  if (const auto announced = parser_->content_length()) content_length_ = *announced;
  // Whatever of the body came with the header is its start.
  const std::string_view early = View(input_.data());
  body_.resize(content_length_ ? static_cast<std::size_t>(*content_length_) : std::max(early.size(), kReadSize));
  received_ = std::min(early.size(), body_.size());
  std::memcpy(body_.data(), early.data(), received_);
  input_.clear();
  input_.shrink_to_fit();
  CheckBodyLimit();
  direct_done_ = content_length_ && received_ == *content_length_;
}

void ReplyReader::CheckBodyLimit() const {
  // Beast has refused an announced length over the limit already.
  if (received_ > kBodyLimit) FailInvalid(http::error::body_limit);
}

void ReplyReader::FailInvalid(const boost::system::error_code& ec) const {
  if (ec == http::error::header_limit) {
    Fail("O cabeçalho da resposta de " + peer_ + " excede o limite de " + std::to_string(kHeaderLimit / 1024) + " KiB");
  }
  if (ec == http::error::body_limit) {
    Fail("A resposta de " + peer_ + " excede o limite de " + std::to_string(kBodyLimit >> 20) + " MiB");
  }
  Fail("Resposta HTTP inválida de " + peer_ + "\n" + ec.message());
}

}  // namespace orlavent
