#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
class ReplyReader {
 public:
  static constexpr std::size_t kHeaderLimit = 8 * 1024;  // status line and headers
  static constexpr std::uint64_t kBodyLimit = std::uint64_t{64} << 20;

  // `peer` names the server in messages ("host:port").
  explicit ReplyReader(std::string peer);

  boost::asio::mutable_buffer Prepare();
  void Commit(std::size_t size);
  void CommitEof();

  bool Done() const { return direct_ ? direct_done_ : parser_ && parser_->is_done(); }
  // The whole body of a successful reply; only once Done().
  std::string TakeBody();

 private:
  using Parser = boost::beast::http::response_parser<boost::beast::http::string_body>;

  void ReadStatusLine();
  void ReadRest();
  void ReceiveDirectly();
  void CheckBodyLimit() const;
  [[noreturn]] void FailInvalid(const boost::system::error_code& ec) const;

  std::string peer_;
  boost::beast::flat_buffer input_;
  std::optional<Parser> parser_;  // engaged once the status line says 2xx
  std::string status_text_;       // the status line without its first token

  // The body received without Beast: filled up to `received_`.
  bool direct_ = false;
  bool direct_done_ = false;
  std::optional<std::uint64_t> content_length_;  // none: until the close
  std::string body_;
  std::size_t received_ = 0;
};

}  // namespace orlavent
