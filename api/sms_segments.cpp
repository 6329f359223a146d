#include "api/sms_segments.hpp"

#include <array>
#include <cstdio>

#include "api/charset.hpp"

namespace orlavent {
namespace {

enum class Gsm : unsigned char { kNone, kBasic, kExtension };

// The characters of GSM 03.38 that Windows-1252 can hold (its Greek capitals
// cannot be typed here). "Ç" is in the basic set, "ç" is not.
constexpr std::u16string_view kBasic =
    u"@£$¥èéùìòÇ\nØø\rÅå_ÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
    u"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
// Sent as an escape and the character; the form feed is the table's page break.
constexpr std::u16string_view kExtension = u"\f^{}\\[~]|€";

constexpr std::size_t kGsm7Single = 160;
constexpr std::size_t kGsm7Part = 153;
constexpr std::size_t kUcs2Single = 70;
constexpr std::size_t kUcs2Part = 67;

// Each byte's place in GSM 03.38, by the code point Windows-1252 gives it.
const std::array<Gsm, 256>& GsmOfByte() {
  static const std::array<Gsm, 256> table = [] {
    std::array<Gsm, 256> gsm{};
    for (std::size_t byte = 0; byte < gsm.size(); ++byte) {
      const char32_t cp = Cp1252CodePoint(static_cast<unsigned char>(byte));
      const auto in = [cp](std::u16string_view set) { return set.find(static_cast<char16_t>(cp)) != set.npos; };
      gsm[byte] = in(kBasic) ? Gsm::kBasic : in(kExtension) ? Gsm::kExtension : Gsm::kNone;
    }
    return gsm;
  }();
  return table;
}

std::size_t Gsm7Segments(std::string_view text, std::size_t units) {
  if (units <= kGsm7Single) return units == 0 ? 0 : 1;
  // Part by part, so that a pair that would straddle two parts moves whole
  // into the next: counting units / 153 would miss that part.
  const auto& gsm = GsmOfByte();
  std::size_t segments = 1;
  std::size_t used = 0;
  for (const char c : text) {
    const std::size_t width = gsm[static_cast<unsigned char>(c)] == Gsm::kExtension ? 2 : 1;
    if (used + width > kGsm7Part) {
      ++segments;
      used = 0;
    }
    used += width;
  }
  return segments;
}

// Every Windows-1252 character is in the Basic Multilingual Plane: one unit each.
std::size_t Ucs2Segments(std::size_t units) {
  if (units <= kUcs2Single) return units == 0 ? 0 : 1;
  return (units + kUcs2Part - 1) / kUcs2Part;
}

// A character between quotes, or by its code point when it shows nothing
// (controls, the no-break space, the soft hyphen).
std::string Shown(char byte) {
  const char32_t cp = Cp1252CodePoint(static_cast<unsigned char>(byte));
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) {
    char name[8];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
    return name;
  }
  return std::string("\"") + byte + "\"";
}

std::string Count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

SegmentEstimate SmsSegments(std::string_view text) {
  const auto& gsm = GsmOfByte();
  SegmentEstimate estimate;
  for (const char c : text) {
    const Gsm place = gsm[static_cast<unsigned char>(c)];
    if (place == Gsm::kNone) {
      estimate.encoding = SmsEncoding::kUcs2;
      estimate.ucs2_cause = c;
      estimate.extended.clear();
      break;
    }
    estimate.units += place == Gsm::kExtension ? 2 : 1;
    if (place == Gsm::kExtension && estimate.extended.find(c) == std::string::npos) estimate.extended += c;
  }
  if (estimate.encoding == SmsEncoding::kUcs2) {
    estimate.units = text.size();
    estimate.segments = Ucs2Segments(estimate.units);
  } else {
    estimate.segments = Gsm7Segments(text, estimate.units);
  }
  return estimate;
}

std::string SegmentEstimateText(const SegmentEstimate& estimate) {
  return "Estimativa: " + SegmentEstimateFigures(estimate);
}

std::string SegmentEstimateFigures(const SegmentEstimate& estimate) {
  std::string text =
      Count(estimate.units, "caractere", "caracteres") + ", " + std::to_string(estimate.segments) + " SMS (";
  if (estimate.encoding == SmsEncoding::kUcs2) {
    text += "UCS-2 por causa de " + Shown(estimate.ucs2_cause.value_or('?'));
  } else {
    text += "GSM-7";
    const std::string& extended = estimate.extended;
    for (std::size_t i = 0; i < extended.size(); ++i) {
      text += i == 0 ? "; " : i + 1 < extended.size() ? ", " : " e ";
      text += Shown(extended[i]);
    }
    if (!extended.empty()) text += extended.size() == 1 ? " conta como 2" : " contam como 2";
  }
  return text + ")";
}

}  // namespace orlavent
