#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <openssl/bio.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace orlavent {

// One TCP connection on a non-blocking socket of the system's, whose every
// wait is a poll (select on Windows) bounded by a deadline: nothing is
// pending between two calls, so a deadline that passes leaves nothing to
// cancel, and closing is the end of it. No reactor is set up for it: with
// one io_context an exchange, an exchange made 36 system calls against the
// bare socket's 20 and took 1.6x its time (docs/PERFORMANCE.md).
//
// Errors are the system's codes in Asio's category, so that their text is
// what the exchange always gave ("Connection refused").
class Socket {
 public:
#ifdef _WIN32
  using Native = std::uintptr_t;  // SOCKET
#else
  using Native = int;
#endif
  enum class Direction { kRead, kWrite };

  Socket() = default;
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;

  // Opens a socket of the endpoint's family and connects it; a socket that
  // was open is closed first. asio::error::timed_out when the deadline
  // passes first.
  boost::system::error_code Connect(const boost::asio::ip::tcp::endpoint& endpoint,
                                    std::chrono::steady_clock::time_point deadline);

  // As much as goes without waiting: the bytes sent, or 0 with `ec` set
  // (would_block when a wait must come first). A peer that is gone is an
  // error, never a signal.
  std::size_t SendSome(std::string_view bytes, boost::system::error_code& ec);
  // The bytes received, or 0 with `ec` set: eof once the peer has closed,
  // would_block when a wait must come first.
  std::size_t ReceiveSome(void* into, std::size_t size, boost::system::error_code& ec);

  // Until the socket can be read, or written, or the deadline passes
  // (asio::error::timed_out).
  boost::system::error_code Wait(Direction direction, std::chrono::steady_clock::time_point deadline) const;

  // A BIO over this socket for OpenSSL, owned by the caller, valid while the
  // socket is and stays where it is: it sends as SendSome does, never raising SIGPIPE, which
  // OpenSSL's own socket BIO would on a connection the peer reset.
  BIO* NewBio();
  // The system's error of the BIO's last failed call, for OpenSSL's
  // SSL_ERROR_SYSCALL.
  boost::system::error_code LastError() const { return last_error_; }
  // While held, the BIO reads nothing and says to retry, as if nothing had
  // come: OpenSSL stops where it would read.
  void HoldBioReads(bool held) { bio_reads_held_ = held; }
  bool BioReadsHeld() const { return bio_reads_held_; }
  // Whether a read has found the peer's close.
  bool PeerClosed() const { return peer_closed_; }

  explicit operator bool() const;

 private:
  void Close();

  Native handle_ = kNone;
  boost::system::error_code last_error_;
  bool peer_closed_ = false;
  bool bio_reads_held_ = false;
#ifdef _WIN32
  static constexpr Native kNone = ~Native{0};  // INVALID_SOCKET
#else
  static constexpr Native kNone = -1;
#endif
};

}  // namespace orlavent
