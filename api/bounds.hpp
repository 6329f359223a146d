#pragma once

#include <cstddef>
#include <string>

namespace orlavent {

// The most that one reply can make the client hold, each bound named once.
// The service's replies are a few hundred bytes of XML; the body bound is
// about a thousand times its largest.
inline constexpr std::size_t kReplyBodyBound = std::size_t{1} << 20;  // the body, in any framing
// The status line and the headers, line ends and the empty line included:
// room for the large security headers and cookies real servers send (a
// 10 KB Content-Security-Policy is met in the wild).
inline constexpr std::size_t kReplyHeadBound = 64 * 1024;
// One chunk-size line with its extensions, without its line end.
inline constexpr std::size_t kChunkLineBound = 4 * 1024;
// The trailer lines after the last chunk, with the empty line that ends them.
inline constexpr std::size_t kTrailerBound = 8 * 1024;
// How deep the elements of an XML reply may nest. The service's replies
// nest two or three deep; each open element costs the parser a few dozen
// bytes, so without a bound a megabyte of "<a>" took 57 MB to refuse.
inline constexpr std::size_t kXmlDepthBound = 1000;
// The part of a reply's body that the record of an exchange keeps and shows;
// a refused reply is read no further than this.
inline constexpr std::size_t kBodyCapture = 64 * 1024;

// The first line of a file or of standard input that holds a client secret
// or an access token, without its line break.
inline constexpr std::size_t kSecretLineBound = 4 * 1024;
// A message to send (an SMS or voice text) as the operator gives it, before
// it is encoded: what a request body the sandbox takes (64 KiB) can hold.
inline constexpr std::size_t kMessageBound = 64 * 1024;

// "1 MiB", "8 KiB": a bound as the messages name it.
inline std::string BoundText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes / 1024) + " KiB";
}

}  // namespace orlavent
