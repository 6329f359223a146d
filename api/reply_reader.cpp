#include "api/reply_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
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

ReplyReader::ReplyReader(std::string peer) : peer_(std::move(peer)) {}

boost::asio::mutable_buffer ReplyReader::Prepare() {
  if (!direct_) return input_.prepare(kReadSize);
  if (!content_length_ && body_.size() - received_ < kReadSize) {
    // Until the close the size is unknown: room for one more read, the string
    // growing its capacity geometrically as appending does.
    body_.resize(received_ + kReadSize);
  }
  std::size_t room = body_.size() - received_;
  if (!refusal_.empty()) room = std::min(room, kRefusalKept + 1 - std::min(received_, kRefusalKept + 1));
  return boost::asio::buffer(body_.data() + received_, room);
}

void ReplyReader::Commit(std::size_t size) {
  if (direct_) {
    received_ += size;
    CheckBodyLimit();
    direct_done_ = (content_length_ && received_ == *content_length_) || RefusalRead();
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

std::string ReplyReader::TakeBody() {
  if (!refusal_.empty()) throw Error(refusal_);
  return direct_ ? std::move(body_) : std::move(parser_->get().body());
}

std::string ReplyReader::Head() const {
  if (!parser_) return std::string(View(input_.data()));
  std::string normalised = parsed_head_;
  if (!HeaderRead()) normalised += View(input_.data());
  return raw_status_line_ + normalised.substr(std::min(normalised_line_size_, normalised.size()));
}

std::string_view ReplyReader::BodySoFar() const {
  if (direct_) return {body_.data(), received_};
  if (parser_) return parser_->get().body();
  return {};
}

std::optional<std::uint64_t> ReplyReader::ContentLength() const {
  if (direct_) return content_length_;
  if (HeaderRead()) {
    if (const auto announced = parser_->content_length()) return *announced;
  }
  return std::nullopt;
}

bool ReplyReader::RefusalRead() const {
  return !refusal_.empty() && BodySoFar().size() > kRefusalKept;
}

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
  while (input_.size() != 0 && !Done()) {
    const bool had_header = parser_->is_header_done();
    boost::system::error_code ec;
    const std::size_t used = parser_->put(input_.data(), ec);
    if (!had_header) parsed_head_ += View(input_.data()).substr(0, used);
    input_.consume(used);
    if (ec == http::error::need_more) return;
    if (ec) FailInvalid(ec);
    if (!had_header && parser_->is_header_done()) {
      // A 2xx reply that points elsewhere is not the answer; it is not followed.
      if (refusal_.empty() && !parser_->get()[http::field::location].empty()) refusal_ = status_text_;
      if (!parser_->is_done() && !parser_->chunked()) return ReceiveDirectly();
      parser_->eager(true);
    }
    refusal_read_ = RefusalRead();
  }
}

void ReplyReader::ReceiveDirectly() {
  direct_ = true;
  if (const auto announced = parser_->content_length()) content_length_ = *announced;
  // Whatever of the body came with the header is its start.
  const std::string_view early = View(input_.data());
  std::uint64_t size = content_length_ ? *content_length_ : std::max(early.size(), kReadSize);
  // Of a refused reply only the start is kept.
  if (!refusal_.empty()) size = std::min<std::uint64_t>(size, std::max(early.size(), kRefusalKept + 1));
  body_.resize(static_cast<std::size_t>(size));
  received_ = std::min(early.size(), body_.size());
  std::memcpy(body_.data(), early.data(), received_);
  input_.clear();
  input_.shrink_to_fit();
  CheckBodyLimit();
  direct_done_ = (content_length_ && received_ == *content_length_) || RefusalRead();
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
