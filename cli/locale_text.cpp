#include "cli/locale_text.hpp"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace orlavent::cli {
namespace {

std::string Normalized(std::string_view codeset) {
  std::string name;
  for (const char c : codeset) {
    if (c != '-' && c != '_') name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// One iconv conversion, closed on every way out.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(::iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can; returns the bytes of `in` taken. Stops at a
  // byte sequence it cannot convert (EILSEQ) or an incomplete one at the end.
  std::size_t Convert(std::string_view in, std::string& out) const {
    char* in_at = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    char buffer[4096];
    while (in_left > 0) {
      char* out_at = buffer;
      std::size_t out_left = sizeof buffer;
      const std::size_t done = ::iconv(cd_, &in_at, &in_left, &out_at, &out_left);
      out.append(buffer, static_cast<std::size_t>(out_at - buffer));
      if (done == static_cast<std::size_t>(-1) && errno != E2BIG) break;
    }
    return in.size() - in_left;
  }

 private:
  iconv_t cd_;
};

// The place of the character after `utf8`, counted as FirstUnrepresentable
// counts: lines end at LF, positions are characters.
NotText PlaceAfter(std::string_view utf8) {
  NotText place{1, 1};
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte == '\n') {
      ++place.line;
      place.position = 1;
    } else if ((byte & 0xC0) != 0x80 && !(byte == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) {
      ++place.position;
    }
  }
  return place;
}

}  // namespace

LocaleText LocaleText::FromLocale() { return LocaleText(::nl_langinfo(CODESET)); }

LocaleText::LocaleText(std::string codeset) : codeset_(std::move(codeset)) {
  const std::string name = Normalized(codeset_);
  utf8_ = name == "UTF8" || name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII" || name.empty();
}

std::string LocaleText::ToUtf8(std::string_view text, std::optional<NotText>& not_text) const {
  not_text.reset();
  if (utf8_) return std::string(text);
  const Converter converter("UTF-8", codeset_);
  std::string utf8;
  if (!converter.ok() || converter.Convert(text, utf8) != text.size()) not_text = PlaceAfter(utf8);
  return utf8;
}

std::string LocaleText::FromUtf8(std::string_view utf8) const {
  if (utf8_) return std::string(utf8);
  const Converter converter(codeset_, "UTF-8");
  if (!converter.ok()) return std::string(utf8);
  std::string out;
  while (!utf8.empty()) {
    const std::size_t taken = converter.Convert(utf8, out);
    utf8.remove_prefix(taken);
    if (utf8.empty()) break;
    // A character the locale cannot hold: "?" for it, then on.
    out += '?';
    std::size_t length = 1;
    while (length < utf8.size() && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) ++length;
    utf8.remove_prefix(length);
  }
  return out;
}

}  // namespace orlavent::cli
