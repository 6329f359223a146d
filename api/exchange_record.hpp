#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/bounds.hpp"
#include "api/masking.hpp"

namespace orlavent {

class Error;

// The steps of one exchange, in their order; the one where it stopped is
// named in the record.
enum class ExchangeStep { kPrepare, kLookup, kConnect, kHandshake, kSend, kStatusLine, kHeaders, kBody };

// What one exchange did, kept as it goes so that a failure can show the
// operator what was sent and what came back. Everything is Windows-1252 text
// or raw bytes as they crossed the wire.
//
// The exchange fills it step by step; on the way to a success it only stamps
// times and keeps bytes it already has (the request moved in, the reply's
// head), and the body of a successful reply is captured only if reading it
// fails afterwards (CaptureBody).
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

  // Values never to be shown (see Secrets): the request's by their place,
  // and wherever else they appear.
  void SetSecrets(Secrets secrets) { secrets_ = std::move(secrets); }
  // One more, found in the reply (a token issued in a reply that failed).
  void AddSecret(std::string_view value) { secrets_.Add(value); }
  const Secrets& secrets() const { return secrets_; }

  // The address connected to, or being tried when connecting failed
  // ("ip:port", "[v6]:port").
  void SetAddress(std::string address) { address_ = std::move(address); }
  // The name is resolved and the connection made.
  void Connected(Clock::time_point at = Clock::now());
  // https only: the TLS handshake is done.
  void HandshakeDone(Clock::time_point at = Clock::now());
  // The request exactly as it goes on the wire, before it is written.
  void SetRequest(std::string request) { request_ = std::move(request); }
  const std::string& Request() const { return request_; }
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
  // `reason` is the message of what stopped it (Windows-1252).
  void Stopped(ExchangeStep step, std::string reason, Clock::time_point at = Clock::now());

  // The reply came whole but its XML could not be read: why, and where
  // (Windows-1252), shown beside the times.
  void SetReadingFailure(std::string reason) { reading_failure_ = std::move(reason); }

  // The text the operator reads: a header block (start, address, durations,
  // where it stopped), the request, and the reply where one came. The
  // secrets are masked as SecretStretches and RequestSecretStretches say,
  // also a secret's beginning left at the end of a part that was cut or
  // broke off; "\" is shown as "\\" and control bytes other than CR, LF and
  // TAB as \xNN.
  std::string Render() const;

 private:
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

  std::string address_;
  std::string request_;
  std::string head_;
  std::string body_;  // at most kBodyCapture bytes
  std::uint64_t body_received_ = 0;
  std::optional<std::uint64_t> content_length_;
  Secrets secrets_;
};

// Renders `record` into the details of `error`, which is on its way up:
// `catch (Error& e) { AttachRecord(e, record); throw; }`.
void AttachRecord(Error& error, const ExchangeRecord& record);

// The pieces of a rendered record, exposed for their own tests.
namespace record_text {

// "\" as "\\", bytes below 0x20 other than CR, LF and TAB as \xNN, every
// other byte as it is; each of SecretStretches as one "****".
std::string Masked(std::string_view text, const Secrets& secrets, bool ends_early);

// The wall-clock time in the local time zone: "24/12/2026 06:44:42,123 (UTC-03:00)".
std::string LocalTime(std::chrono::system_clock::time_point time);

// "0,4 ms", "812,0 ms", "10,00 s".
std::string Duration(std::chrono::steady_clock::duration duration);

}  // namespace record_text

}  // namespace orlavent
