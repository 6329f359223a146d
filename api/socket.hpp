#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <openssl/bio.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace orlavent {

// One TCP connection on a socket of the system's, whose every call waits
// at most until the deadline it is given. On POSIX the socket is
// non-blocking and each wait is one poll for the time left: no reactor is set
// up for an exchange (with an io_context each, an exchange made 33 system
// calls against the bare socket's 16 and took 1.4 to 1.6 times its CPU
// time; now 19 and 1.1 to 1.2: docs/PERFORMANCE.md). On Windows a send or a receive is one overlapped
// operation, waited for until the deadline and then cancelled before the
// socket may close: a receive pending when the peer resets the connection
// is what reports the reset there (under Wine, a wait with select and then a
// receive saw an orderly close instead).
//
// Errors are the system's codes in Asio's category, so that their text is
// what the exchange always gave ("Connection refused");
// asio::error::timed_out when the deadline passes first.
class Socket {
 public:
#ifdef _WIN32
  using Native = std::uintptr_t;  // SOCKET
#else
  using Native = int;
#endif
  using TimePoint = std::chrono::steady_clock::time_point;

  Socket() = default;
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Opens a socket of the endpoint's family and connects it; a socket that
  // was open is closed first.
  boost::system::error_code Connect(const boost::asio::ip::tcp::endpoint& endpoint, TimePoint deadline);

  // All of `bytes`. A peer that is gone is an error, never a signal.
  boost::system::error_code Send(std::string_view bytes, TimePoint deadline);
  // At least one byte: how many, or 0 with `ec` set, eof once the peer has
  // closed.
  std::size_t Receive(void* into, std::size_t size, TimePoint deadline, boost::system::error_code& ec);

  // A BIO over this socket for OpenSSL, owned by the caller, valid while the
  // socket is: its reads and writes are Receive and Send, bounded by the
  // deadline last set here. OpenSSL's own socket BIO would raise SIGPIPE on
  // a connection the peer reset, and could not wait on Windows as above.
  BIO* NewBio();
  void SetBioDeadline(TimePoint deadline) { bio_deadline_ = deadline; }
  // While held, the BIO reads nothing and says to retry, as if nothing had
  // come: OpenSSL stops where it would read.
  void HoldBioReads(bool held) { bio_reads_held_ = held; }
  bool BioReadsHeld() const { return bio_reads_held_; }

  // The error of the BIO's last failed call, for OpenSSL's SSL_ERROR_SYSCALL.
  boost::system::error_code BioError() const { return bio_error_; }

 private:
  static int BioWrite(BIO* bio, const char* data, int size);
  static int BioRead(BIO* bio, char* data, int size);
  static long BioControl(BIO* bio, int command, long, void*);
  static const BIO_METHOD* BioMethod();

  void Close();

#ifdef _WIN32
  static constexpr Native kNone = ~Native{0};  // INVALID_SOCKET
#else
  static constexpr Native kNone = -1;
  bool more_waiting_ = false;  // the last receive filled its room
#endif
  Native handle_ = kNone;
  TimePoint bio_deadline_{};
  boost::system::error_code bio_error_;
  bool bio_reads_held_ = false;
  bool peer_closed_ = false;  // a receive has found the peer's close (the BIO's eof)
};

}  // namespace orlavent
