#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace orlavent {

// Reads and judges one HTTP reply from the bytes as they arrive, however they
// are split. The status line is read here, so that any code a server sends can
// be judged and quoted exactly; the headers and the body framing are Beast's.
// A body framed by Content-Length or by the close is then received straight
// into its final string; only a chunked body goes through Beast's parser.
//
// Feed it by writing into Prepare() and calling Commit(n), or CommitEof() when
// the peer closes, until Done(). Any failure raises an Error.
//
// A reply that is not a success is read on as well, so that the operator can
// see what the server said: its headers and the start of its body, framed and
// bounded like any other. Done() then comes once kRefusalKept body bytes are
// in (one more, to tell a longer body from one of exactly that size), and
// TakeBody() raises the failure its status line gave.
class ReplyReader {
 public:
  static constexpr std::size_t kHeaderLimit = 8 * 1024;  // status line and headers
  static constexpr std::uint64_t kBodyLimit = std::uint64_t{64} << 20;
  static constexpr std::size_t kRefusalKept = 64 * 1024;

  // `peer` names the server in messages ("host:port").
  explicit ReplyReader(std::string peer);

  boost::asio::mutable_buffer Prepare();
  void Commit(std::size_t size);
  void CommitEof();

  bool Done() const { return direct_ ? direct_done_ : parser_ && (parser_->is_done() || refusal_read_); }
  // The whole body of a successful reply; only once Done(). A refused reply
  // raises its failure here.
  std::string TakeBody();

  // What has come so far, for the record of the exchange.
  bool StatusLineRead() const { return parser_.has_value(); }
  bool HeaderRead() const { return direct_ || (parser_ && parser_->is_header_done()); }
  // The message of the failure this reply is (its code and reason phrase, or
  // why the code is not one); empty while it may still be a success.
  const std::string& Refusal() const { return refusal_; }
  // The status line and the headers exactly as received, as far as they came.
  std::string Head() const;
  // The body as far as it came, without any chunked framing.
  std::string_view BodySoFar() const;
  std::optional<std::uint64_t> ContentLength() const;

 private:
  using Parser = boost::beast::http::response_parser<boost::beast::http::string_body>;

  void ReadStatusLine();
  void ReadRest();
  void ReceiveDirectly();
  void CheckBodyLimit() const;
  bool RefusalRead() const;
  [[noreturn]] void FailInvalid(const boost::system::error_code& ec) const;

  std::string peer_;
  boost::beast::flat_buffer input_;
  std::optional<Parser> parser_;  // engaged once the status line is read
  std::string status_text_;       // the status line without its first token
  std::string refusal_;
  bool refusal_read_ = false;  // as much of a refused reply's body as is kept is in

  // The head as received: Beast sees a status line of its own in place of
  // the server's, so the server's is kept, with the header bytes after it.
  std::string raw_status_line_;
  std::size_t normalised_line_size_ = 0;
  std::string parsed_head_;  // what Beast took of its input for the header

  // The body received without Beast: filled up to `received_`.
  bool direct_ = false;
  bool direct_done_ = false;
  std::optional<std::uint64_t> content_length_;  // none: until the close
  std::string body_;
  std::size_t received_ = 0;
};

}  // namespace orlavent
