#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/bounds.hpp"
#include "api/masking.hpp"
#include "api/sms_segments.hpp"

namespace orlavent {

// The steps of one exchange, in their order; the one where it stopped is
// named in the record.
enum class ExchangeStep { kPrepare, kLookup, kConnect, kHandshake, kSend, kStatusLine, kHeaders, kBody };

// What one exchange did, kept as it goes so that a failure, or the command
// line's --detalhes, can show the operator what was sent and what came back.
// It is data: everything is Windows-1252 text or raw bytes as they crossed
// the wire, and the presenter (api/presenter.hpp) turns it into text, masked
// and escaped.
//
// The exchange fills it step by step; on the way to a success it only stamps
// times and keeps bytes it already has. The request and the reply's body are
// kept up to kBodyCapture bytes each, the rest only counted.
//
// It holds the secrets the request carried, so that whoever shows it shows
// them masked.
class ExchangeRecord {
 public:
  using Clock = std::chrono::steady_clock;
  using WallClock = std::chrono::system_clock;

  // Starts the record: the wall-clock time shown to the operator, and the
  // steady time the durations are measured from.
  explicit ExchangeRecord(WallClock::time_point started_wall = WallClock::now(),
                          Clock::time_point started = Clock::now());

  // A new exchange in this record, starting now: all it held goes, except
  // what the caller set about the message it is to send (SetSmsEstimate).
  void Restart();

  // Values never to be shown (see Secrets): the request's by their place,
  // and wherever the server echoes them.
  void SetSecrets(Secrets secrets) { secrets_ = std::move(secrets); }
  const Secrets& secrets() const { return secrets_; }

  // The address connected to, or being tried when connecting failed
  // ("ip:port", "[v6]:port").
  void SetAddress(std::string address) { address_ = std::move(address); }
  // The name is resolved and the connection made.
  void Connected(Clock::time_point at = Clock::now());
  // https only: the TLS handshake is done.
  void HandshakeDone(Clock::time_point at = Clock::now());
  // The request exactly as it goes on the wire, before it is written: its
  // head whole, its body up to kBodyCapture bytes.
  void SetRequest(std::string_view request);
  // The whole request is written.
  void Sent(Clock::time_point at = Clock::now());
  // Whether it was: after that, the service may have acted on it.
  bool WasSent() const { return sent_.has_value(); }
  // The status line has arrived (the reply's head follows through SetHead).
  void StatusLineReceived(Clock::time_point at = Clock::now());
  // When it did; only after StatusLineReceived.
  Clock::time_point StatusLineAt() const { return *status_line_; }
  // The status line and headers as received, up to and including the empty
  // line that ends them, or as far as they came.
  void SetHead(std::string bytes) { head_ = std::move(bytes); }
  // The announced Content-Length, when the headers had one.
  void SetContentLength(std::uint64_t length) { content_length_ = length; }
  // The body as received, after any chunked framing is taken off, or as far
  // as it came: the first kBodyCapture bytes are kept, the rest only counted.
  void CaptureBody(std::string_view body);
  // What is kept of the body.
  const std::string& Body() const { return body_; }
  // More was received than is kept, or all that is kept was received while
  // a longer body was announced: the body is shown cut.
  bool BodyCut() const;

  // The reply was read to its end (or to the limit of what is kept).
  void Finished(Clock::time_point at = Clock::now());
  // The exchange, or the reading of a refused reply, stopped during `step`;
  // `reason` is the client's sentence for what stopped it.
  void Stopped(ExchangeStep step, std::string reason, Clock::time_point at = Clock::now());

  // The reply came whole but its XML could not be read: why, and where,
  // shown beside the times.
  void SetReadingFailure(std::string reason) { reading_failure_ = std::move(reason); }

  // What the message would cost as SMS, for a caller that shows it with the
  // exchange (the command line's --detalhes); the window leaves it out. Set
  // before the exchange.
  void SetSmsEstimate(const SegmentEstimate& estimate) { sms_estimate_ = estimate; }

 private:
  friend std::string RecordText(const ExchangeRecord& record, std::string_view found_token);

  WallClock::time_point started_wall_;
  Clock::time_point started_;
  std::optional<Clock::time_point> connected_;
  std::optional<Clock::time_point> handshake_done_;
  std::optional<Clock::time_point> sent_;
  std::optional<Clock::time_point> status_line_;
  std::optional<Clock::time_point> ended_;
  std::optional<ExchangeStep> stopped_at_;
  std::string reason_;
  std::string reading_failure_;
  std::optional<SegmentEstimate> sms_estimate_;

  std::string address_;
  std::string request_;                // the head, and at most kBodyCapture bytes of the body
  std::size_t request_size_ = 0;       // all of it
  std::size_t request_body_size_ = 0;  // all of its body
  std::string head_;
  std::string body_;  // at most kBodyCapture bytes
  std::uint64_t body_received_ = 0;
  std::optional<std::uint64_t> content_length_;
  Secrets secrets_;
};

// The record as the operator reads it (api/presenter.cpp): a header block
// (start, address, durations, where it stopped), the request, and the reply
// where one came; masked and escaped, UTF-8. `found_token` is masked too.
std::string RecordText(const ExchangeRecord& record, std::string_view found_token = {});

}  // namespace orlavent
