#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include "api/error.hpp"

namespace orlavent {

// Reads and judges one HTTP reply from the bytes as they arrive, however they
// are split: the same bytes give the same body or the same message whether
// they come whole or one at a time.
//
// The framing is the exchange's own, looser than HTTP/1.1's: a status line
// whose second token is the code; header lines up to the first empty line,
// each ended by CR LF or a bare LF, skipping any line that is not
// "name: value"; then a non-zero Content-Length reads exactly that many
// bytes, otherwise a Transfer-Encoding that contains "chunked" reads the
// chunked coding, otherwise the body is everything until the close.
//
// Every byte a reply can make the client hold is bounded (api/bounds.hpp):
// the head, each chunk-size line, the trailers and the body. A bound is
// checked on what has arrived so far, so that a reply past one is refused
// however it is split, and a Content-Length past the body's is refused before
// any of the body is read.
//
// Feed it by writing into Prepare() and calling Commit(n), or CommitEof() when
// the peer closes, until Done(). Any failure raises an Error.
//
// A reply that is not a success is read on as well, so that the operator can
// see what the server said: its headers and the start of its body, framed and
// bounded like any other. Done() then comes once more than kBodyCapture body
// bytes are in (one more than is kept, to tell a longer body from one of
// exactly that size), and TakeBody() raises the failure its status line gave.
class ReplyReader {
 public:
  // `peer` names the server in messages ("host:port").
  explicit ReplyReader(std::string peer);

  boost::asio::mutable_buffer Prepare();
  void Commit(std::size_t size);
  void CommitEof();

  bool Done() const { return step_ == Step::kDone; }
  // The whole body of a successful reply; only once Done(). A refused reply
  // raises its failure here.
  std::string TakeBody();

  // What has come so far, for the record of the exchange.
  bool StatusLineRead() const { return step_ != Step::kStatusLine; }
  bool HeaderRead() const { return header_read_; }
  // The message of the failure this reply is (its code and reason phrase, or
  // why the code is not one), as written; empty while it may still be a
  // success.
  const std::string& Refusal() const { return refusal_; }
  // That failure, once Refusal() is not empty: a refusal, or, where the code
  // is no number, a reply that is not HTTP (an exchange failure).
  Report RefusalReport() const;
  // The status line and the headers exactly as received, as far as they came.
  std::string Head() const;
  // The body as far as it came, without any chunked framing.
  std::string_view BodySoFar() const { return body_; }
  // The Content-Length the headers announced, once they are read.
  std::optional<std::uint64_t> ContentLength() const;

 private:
  enum class Step { kStatusLine, kHeaderLine, kLengthBody, kUntilClose, kChunkSize, kChunkData, kChunkEnd, kTrailer, kDone };

  // Each reads what it can of its step from the front of `in`, taking off
  // what it used; false when it needs more bytes than have come.
  bool ReadHeadLine(std::string_view& in);
  bool ReadLengthBody(std::string_view& in);
  bool ReadUntilClose(std::string_view& in);
  bool ReadChunkSize(std::string_view& in);
  bool ReadChunkData(std::string_view& in);
  bool ReadChunkEnd(std::string_view& in);
  bool ReadTrailer(std::string_view& in);
  bool ReadStep(std::string_view& in);

  void ReadStatusLine(std::string_view line);
  void ReadHeaderField(std::string_view line);
  void ReadContentLength(std::string_view value);
  void StartBody();
  void AppendBody(std::string_view bytes);
  void GrowBodyFor(std::size_t size);

  [[noreturn]] void FailInvalid(std::string_view utf8_why) const;
  [[noreturn]] void FailTooLarge() const;

  std::string peer_;
  std::unique_ptr<char[]> read_buffer_;  // what Prepare() hands out
  std::string pending_;                  // arrived, not yet read: part of a line

  Step step_ = Step::kStatusLine;
  std::string head_;         // the status line and the header lines read so far, as received
  std::optional<StatusLine> status_;
  std::string refusal_;
  bool header_read_ = false;
  std::optional<std::uint64_t> content_length_;
  bool chunked_ = false;
  bool located_ = false;  // a non-empty Location
  std::uint64_t chunk_left_ = 0;
  std::size_t trailer_bytes_ = 0;
  std::string body_;
};

}  // namespace orlavent
