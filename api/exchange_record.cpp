#include "api/exchange_record.hpp"

#include <algorithm>

namespace orlavent {

ExchangeRecord::ExchangeRecord(WallClock::time_point started_wall, Clock::time_point started)
    : started_wall_(started_wall), started_(started) {}

void ExchangeRecord::Restart() {
  std::optional<SegmentEstimate> estimate = std::move(sms_estimate_);
  *this = ExchangeRecord();
  sms_estimate_ = std::move(estimate);
}

void ExchangeRecord::Connected(Clock::time_point at) { connected_ = at; }
void ExchangeRecord::HandshakeDone(Clock::time_point at) { handshake_done_ = at; }
void ExchangeRecord::Sent(Clock::time_point at) { sent_ = at; }
void ExchangeRecord::StatusLineReceived(Clock::time_point at) { status_line_ = at; }

void ExchangeRecord::SetRequest(std::string_view request) {
  request_size_ = request.size();
  const std::size_t head_end = request.find("\r\n\r\n");
  const std::size_t body_begin = head_end == std::string_view::npos ? request.size() : head_end + 4;
  request_body_size_ = request.size() - body_begin;
  request_.assign(request.substr(0, body_begin + std::min(kBodyCapture, request_body_size_)));
}

// Replaces what was kept before, so it needs the body in one call, not in pieces. The full size is
// noted before the bytes are cut, for BodyCut.
void ExchangeRecord::CaptureBody(std::string_view body) {
  body_received_ = body.size();
  body_.assign(body.substr(0, kBodyCapture));
}

bool ExchangeRecord::BodyCut() const {
  if (body_received_ > body_.size()) return true;
  // A reader that itself stops at the limit hands over exactly kBodyCapture bytes, so only the
  // announced length can show that more was to come.
  return body_.size() == kBodyCapture && content_length_ && *content_length_ > kBodyCapture;
}

void ExchangeRecord::Finished(Clock::time_point at) { ended_ = at; }

// Render takes the presence of stopped_at_ as the sign of failure; a later Finished would move the
// end time but not clear it.
void ExchangeRecord::Stopped(ExchangeStep step, std::string reason, Clock::time_point at) {
  stopped_at_ = step;
  reason_ = std::move(reason);
  ended_ = at;
}

}  // namespace orlavent
