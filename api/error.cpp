/*
 * Error details sit behind a pointer that is null when there are none, and UTF-8 messages become
 * Windows-1252 before they are thrown.
 */
#include "api/error.hpp"

#include "api/charset.hpp"

namespace orlavent {

const std::string& Error::Details() const noexcept {
  // Static, because the returned reference must outlive this call.
  static const std::string kNone;
  return details_ ? *details_ : kNone;
}

void Error::SetDetails(std::string cp1252_details) {
  if (cp1252_details.empty()) {
    details_.reset();
  } else {
    // Points to a new string, so copies of this Error keep their earlier details.
    details_ = std::make_shared<const std::string>(std::move(cp1252_details));
  }
}

std::string ErrorBoxText(std::string_view message) {
  std::string shown(message);
  // Where char is signed, an accented letter would be negative without the cast and get no period.
  if (!shown.empty() && static_cast<unsigned char>(shown.back()) > '.') shown += '.';
  return shown;
}

void Fail(std::string_view utf8_message, FailureKind kind) { throw Error(Utf8ToCp1252(utf8_message), kind); }

void Fail(std::string_view utf8_message, std::string cp1252_details) {
  // No kind is passed, so the Error is a kExchange one.
  throw Error(Utf8ToCp1252(utf8_message), std::move(cp1252_details));
}

}  // namespace orlavent
