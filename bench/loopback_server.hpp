#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "api/bounds.hpp"

namespace orlavent::bench {

// Serves prepared bytes on 127.0.0.1: for each connection it reads the
// request (head and Content-Length body), writes the reply and closes.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string reply);
  // Sends `head`, then `endless` again and again, `gap` apart, until the
  // client goes away.
  LoopbackServer(std::string head, std::string endless, std::chrono::milliseconds gap = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void Serve();

  const std::string reply_;
  const std::string endless_;
  const std::chrono::milliseconds gap_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// An HTTP reply around `body` with the sandbox's head: "content-length",
// "chunked" (4 KiB chunks) or "close".
std::string Framed(const std::string& body, const std::string& framing);
// What the reply's text is made of: plain ASCII on one line, the easiest
// case, or what the service sends: Portuguese in Windows-1252 over several
// lines, with accented bytes, character references (&#231;) and predefined
// entities (&amp;).
enum class Text { kAscii, kAccented };

// The sandbox's XML declaration and <orlavent><msg>TEXT</msg></orlavent>,
// padded with text to `size` bytes.
std::string XmlOfSize(std::size_t size, Text text = Text::kAscii);

// The form line of an SMS in accented Portuguese, as the window sends one.
const std::string& SmsForm();

// Room for the largest reply the client takes: the 1 MiB body and its head
// and chunk framing.
inline constexpr std::size_t kFloorRoom = kReplyBodyBound + 64 * 1024;

// The floor of one exchange: connect to `port` on the loopback, write
// `request`, and read() exactly the bytes the client needs: the first 16 KiB
// into the stack, and a reply longer than that into one buffer of its
// announced size (of kFloorRoom without one), made once and never grown.
// It stops at the announced length, or at the last chunk, as the client
// does, and reads to the close only when the reply has neither. Every call
// is checked; false on any failure, a reply that does not fit included.
bool FloorExchange(std::uint16_t port, const std::string& request);

}  // namespace orlavent::bench
