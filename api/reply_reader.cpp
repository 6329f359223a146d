#include "api/reply_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include <boost/beast/http/error.hpp>

#include "api/charset.hpp"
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

boost::asio::mutable_buffer ReplyReader::Prepare() { return input_.prepare(kReadSize); }

void ReplyReader::Commit(std::size_t size) {
  input_.commit(size);
  if (!parser_) ReadStatusLine();
  if (parser_) ReadRest();
}

void ReplyReader::CommitEof() {
  if (parser_) {
    boost::system::error_code ec;
    parser_->put_eof(ec);
    if (!ec && parser_->is_done()) return;
  }
  Fail("Falha ao receber a resposta de " + peer_ + "\nA conexão foi encerrada antes do fim da resposta");
}

std::string ReplyReader::TakeBody() { return std::move(parser_->get().body()); }

void ReplyReader::ReadStatusLine() {
  const std::string_view received = View(input_.data());
  const std::size_t line_feed = received.find('\n');
  if (line_feed == std::string_view::npos) {
    if (received.size() > kHeaderLimit) {
      Fail("O cabeçalho da resposta de " + peer_ + " excede o limite de " + std::to_string(kHeaderLimit / 1024) + " KiB");
    }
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
  parser_->eager(true);
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
}

void ReplyReader::ReadRest() {
  while (input_.size() != 0 && !parser_->is_done()) {
    const bool had_header = parser_->is_header_done();
    boost::system::error_code ec;
    input_.consume(parser_->put(input_.data(), ec));
    if (!had_header && parser_->is_header_done()) {
      // A 2xx reply that points elsewhere is not the answer; it is not followed.
      const auto location = parser_->get()[http::field::location];
      if (!location.empty()) throw Error(status_text_);
    }
    if (ec == http::error::need_more) return;
    if (ec) FailInvalid(ec);
  }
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
