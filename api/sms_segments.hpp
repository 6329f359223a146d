#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// How many SMS a text costs, as a network would most likely send it. Only an
// estimate: the service declares no character set and does not say how it
// encodes or splits a message, so the client assumes the common rules.
namespace orlavent {

enum class SmsEncoding { kGsm7, kUcs2 };

struct SegmentEstimate {
  // GSM-7 while every character is in the GSM 03.38 basic set or its
  // extension table, otherwise UCS-2.
  SmsEncoding encoding = SmsEncoding::kGsm7;
  // In the encoding's units: septets in GSM-7, where an extension character
  // takes two (the escape and the character); characters in UCS-2. A line
  // break of the memo, CR LF, counts two.
  std::size_t units = 0;
  // 0 for an empty text. One SMS holds 160 septets or 70 characters; a longer
  // text goes in parts of 153 or 67, the rest of each part taken by the
  // header that joins them, and an escape is never parted from its character.
  std::size_t segments = 0;
  // UCS-2 only: the first character outside GSM 03.38, a Windows-1252 byte.
  std::optional<char> ucs2_cause;
  // GSM-7 only: the extension characters of the text, each once, in the
  // order they first appear.
  std::string extended;
};

// `text` is Windows-1252, as it goes on the wire.
SegmentEstimate SmsSegments(std::string_view text);

// The sentence the operator reads, the same in the window and on the command
// line (Windows-1252): "Estimativa: 21 caracteres, 1 SMS (GSM-7)",
// "Estimativa: 87 caracteres, 2 SMS (UCS-2 por causa de "ã")". A character
// that shows nothing is named by its code point ("U+0009").
std::string SegmentEstimateText(const SegmentEstimate& estimate);
// The same without its "Estimativa: ", for a record that labels it.
std::string SegmentEstimateFigures(const SegmentEstimate& estimate);

}  // namespace orlavent
