#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace orlavent {

// Reads and judges one HTTP reply from the bytes as they arrive, however they
// are split: the same bytes give the same body or the same message whether
// they come whole or one at a time. The status line is read here, so that
// any code a server sends can be judged and quoted exactly; the headers and
// the chunked framing are Beast's, the body's storage is ours.
//
// Every byte a reply can make the client hold is bounded: the status line
// and headers together, each chunk-size line with its extensions, the
// trailers after the last chunk, and the body. Beast bounds the first and
// the last; it waits for a whole chunk-size line or a whole trailer without
// bounding either, so those two are checked here before Beast sees them.
//
// Feed it by writing into Prepare() and calling Commit(n), or CommitEof() when
// the peer closes, until Done(). Any failure raises an Error.
//
// A reply that is not a success is read on as well, so that the operator can
// see what the server said: its headers and the start of its body, framed and
// bounded like any other. Done() then comes once more than kRefusalKept body
// bytes are in (one more than is kept, to tell a longer body from one of
// exactly that size), and TakeBody() raises the failure its status line gave.
class ReplyReader {
 public:
  static constexpr std::size_t kHeaderLimit = 8 * 1024;     // status line and headers; trailers
  static constexpr std::size_t kChunkLineLimit = 4 * 1024;  // one chunk-size line with its extensions
  static constexpr std::uint64_t kBodyLimit = std::uint64_t{64} << 20;
  static constexpr std::size_t kRefusalKept = 64 * 1024;

  // `peer` names the server in messages ("host:port").
  explicit ReplyReader(std::string peer);
  ReplyReader(const ReplyReader&) = delete;  // Beast's parser holds references to the callbacks
  ReplyReader& operator=(const ReplyReader&) = delete;

  boost::asio::mutable_buffer Prepare();
  void Commit(std::size_t size);
  void CommitEof();

  bool Done() const { return done_; }
  // The whole body of a successful reply; only once Done(). A refused reply
  // raises its failure here.
  std::string TakeBody();

  // What has come so far, for the record of the exchange.
  bool StatusLineRead() const { return parser_.has_value(); }
  bool HeaderRead() const { return framing_ != Framing::kHeader; }
  // The message of the failure this reply is (its code and reason phrase, or
  // why the code is not one); empty while it may still be a success.
  const std::string& Refusal() const { return refusal_; }
  // The status line and the headers exactly as received, as far as they came.
  std::string Head() const;
  // The body as far as it came, without any chunked framing.
  std::string_view BodySoFar() const { return body_; }
  std::optional<std::uint64_t> ContentLength() const;

 private:
  using Parser = boost::beast::http::response_parser<boost::beast::http::empty_body>;
  enum class Framing { kHeader, kLength, kChunked, kUntilClose };

  void ReadStatusLine();
  void ReadHeader();
  void ReadChunked();
  bool ChunkLineReady(std::string_view pending) const;
  void TakeDirectly();
  void AppendBody(std::string_view bytes);
  bool RefusalRead() const { return !refusal_.empty() && body_.size() > kRefusalKept; }
  [[noreturn]] void FailInvalid(const boost::system::error_code& ec) const;
  [[noreturn]] void FailInvalid(std::string_view why) const;

  std::string peer_;
  boost::beast::flat_buffer input_;  // what has arrived and is not yet read
  std::optional<Parser> parser_;     // engaged once the status line is read
  std::string status_text_;          // the status line without its first token
  std::string refusal_;
  // The head as received: Beast sees a status line of its own in place of
  // the server's, so the server's is kept, and the header bytes after it.
  std::string raw_status_line_;
  std::size_t normalised_line_size_ = 0;
  std::string head_;  // once the header is read
  std::size_t header_room_ = 0;      // for the header as Beast gets it
  Framing framing_ = Framing::kHeader;
  std::uint64_t content_length_ = 0;
  bool done_ = false;
  std::string body_;

  // Where Beast stands in a chunked body: at a chunk-size line (after the
  // data of the chunk before, which a CR LF ends), or inside a chunk's data.
  bool at_chunk_line_ = true;
  bool after_chunk_ = false;
  std::function<void(std::uint64_t, std::string_view, boost::system::error_code&)> on_chunk_header_;
  std::function<std::size_t(std::uint64_t, std::string_view, boost::system::error_code&)> on_chunk_body_;
};

}  // namespace orlavent
