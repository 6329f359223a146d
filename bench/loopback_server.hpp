#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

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

// An HTTP reply around `body`: "content-length", "chunked" (4 KiB chunks) or "close".
std::string Framed(const std::string& body, const std::string& framing);
// What the reply's text is made of: plain ASCII, the best case, or
// Portuguese in Windows-1252 with about one accented byte in twelve.
enum class Text { kAscii, kAccented };

// <orlavent><msg>TEXT</msg></orlavent> padded with text to `size` bytes.
std::string XmlOfSize(std::size_t size, Text text = Text::kAscii);

// The floor of one exchange: connect to `port` on the loopback, send
// `request`, and receive until the close straight into a buffer that grows by
// realloc (pages moved, not bytes, once it is large). Every call is checked;
// false on any failure.
bool FloorExchange(std::uint16_t port, const std::string& request);

}  // namespace orlavent::bench
