#include "api/socket.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <boost/asio/error.hpp>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace orlavent {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
error_code LastSystemError() { return {WSAGetLastError(), asio::error::get_system_category()}; }
bool WouldBlock(const error_code& ec) { return ec.value() == WSAEWOULDBLOCK; }
bool ConnectInProgress(const error_code& ec) { return ec.value() == WSAEWOULDBLOCK; }
constexpr int kSendFlags = 0;

// Winsock is started once, for the life of the process, before the first socket.
bool WinsockStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
error_code LastSystemError() { return {errno, asio::error::get_system_category()}; }
bool WouldBlock(const error_code& ec) { return ec.value() == EAGAIN || ec.value() == EWOULDBLOCK; }
bool ConnectInProgress(const error_code& ec) { return ec.value() == EINPROGRESS; }
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// The milliseconds left to the deadline, rounded up so that a wait never
// ends just before it; 0 once it has passed.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The BIO's calls, on the Socket its data points to.
Socket& SocketOf(BIO* bio) { return *static_cast<Socket*>(BIO_get_data(bio)); }

int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  error_code ec;
  const std::size_t sent = SocketOf(bio).SendSome({data, static_cast<std::size_t>(std::max(size, 0))}, ec);
  if (!ec) return static_cast<int>(sent);
  if (ec == asio::error::would_block) BIO_set_retry_write(bio);
  return -1;
}

int BioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  if (SocketOf(bio).BioReadsHeld()) {
    BIO_set_retry_read(bio);
    return -1;
  }
  error_code ec;
  const std::size_t received = SocketOf(bio).ReceiveSome(data, static_cast<std::size_t>(std::max(size, 0)), ec);
  if (!ec) return static_cast<int>(received);
  if (ec == asio::error::eof) return 0;
  if (ec == asio::error::would_block) BIO_set_retry_read(bio);
  return -1;
}

// OpenSSL tells a close without close_notify from a failed read by BIO_eof.
long BioControl(BIO* bio, int command, long, void*) {
  if (command == BIO_CTRL_FLUSH) return 1;
  if (command == BIO_CTRL_EOF) return SocketOf(bio).PeerClosed() ? 1 : 0;
  return 0;
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orlavent socket");
    if (m != nullptr && (BIO_meth_set_write(m, BioWrite) != 1 || BIO_meth_set_read(m, BioRead) != 1 ||
                         BIO_meth_set_ctrl(m, BioControl) != 1 || BIO_meth_set_create(m, BioCreate) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

}  // namespace

Socket::~Socket() { Close(); }

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

Socket::operator bool() const { return handle_ != kNone; }

void Socket::Close() {
  last_error_ = {};
  peer_closed_ = false;
  if (handle_ == kNone) return;
#ifdef _WIN32
  ::closesocket(static_cast<SOCKET>(handle_));
#else
  ::close(handle_);
#endif
  handle_ = kNone;
}

error_code Socket::Connect(const asio::ip::tcp::endpoint& endpoint, Clock::time_point deadline) {
  Close();
  const int family = endpoint.protocol().family();
#ifdef _WIN32
  if (!WinsockStarted()) return LastSystemError();
  const SOCKET opened = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (opened == INVALID_SOCKET) return LastSystemError();
  handle_ = static_cast<Native>(opened);
  u_long non_blocking = 1;
  if (::ioctlsocket(opened, FIONBIO, &non_blocking) != 0) return LastSystemError();
  const bool connected = ::connect(opened, endpoint.data(), static_cast<int>(endpoint.size())) == 0;
#else
  handle_ = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle_ < 0) {
    handle_ = kNone;
    return LastSystemError();
  }
  const bool connected = ::connect(handle_, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0;
#endif
  if (connected) return {};
  if (const error_code ec = LastSystemError(); !ConnectInProgress(ec)) return ec;
  if (const error_code ec = Wait(Direction::kWrite, deadline)) return ec;
  // Writable: the connection is made, or has failed, and says which.
  int error = 0;
#ifdef _WIN32
  int length = sizeof error;
  if (::getsockopt(static_cast<SOCKET>(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return LastSystemError();
  }
#else
  socklen_t length = sizeof error;
  if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return LastSystemError();
#endif
  return {error, asio::error::get_system_category()};
}

std::size_t Socket::SendSome(std::string_view bytes, error_code& ec) {
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
#ifdef _WIN32
  const int sent = ::send(static_cast<SOCKET>(handle_), bytes.data(), size, kSendFlags);
#else
  const ssize_t sent = ::send(handle_, bytes.data(), static_cast<std::size_t>(size), kSendFlags);
#endif
  if (sent >= 0) {
    ec = {};
    return static_cast<std::size_t>(sent);
  }
  ec = LastSystemError();
  last_error_ = WouldBlock(ec) ? error_code() : ec;
  if (WouldBlock(ec)) ec = asio::error::would_block;
  return 0;
}

std::size_t Socket::ReceiveSome(void* into, std::size_t size, error_code& ec) {
  const int wanted = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
#ifdef _WIN32
  const int received = ::recv(static_cast<SOCKET>(handle_), static_cast<char*>(into), wanted, 0);
#else
  const ssize_t received = ::recv(handle_, into, static_cast<std::size_t>(wanted), 0);
#endif
  if (received > 0 || (received == 0 && wanted == 0)) {
    ec = {};
    return static_cast<std::size_t>(received);
  }
  if (received == 0) {
    peer_closed_ = true;
    ec = asio::error::eof;
    return 0;
  }
  ec = LastSystemError();
  last_error_ = WouldBlock(ec) ? error_code() : ec;
  if (WouldBlock(ec)) ec = asio::error::would_block;
  return 0;
}

error_code Socket::Wait(Direction direction, Clock::time_point deadline) const {
  for (;;) {
    const int milliseconds = MillisecondsLeft(deadline);
#ifdef _WIN32
    // select, not WSAPoll: WSAPoll does not report a failed connect on
    // every Windows. A failed connect shows in the exception set.
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(static_cast<SOCKET>(handle_), &ready);
    FD_SET(static_cast<SOCKET>(handle_), &failed);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    const int got = ::select(0, direction == Direction::kRead ? &ready : nullptr,
                             direction == Direction::kWrite ? &ready : nullptr, &failed, &limit);
    if (got > 0) return {};
    if (got < 0) return LastSystemError();
#else
    pollfd one{handle_, static_cast<short>(direction == Direction::kRead ? POLLIN : POLLOUT), 0};
    const int got = ::poll(&one, 1, milliseconds);
    if (got > 0) return {};
    if (got < 0 && errno != EINTR) return LastSystemError();
#endif
    if (got == 0 && Clock::now() >= deadline) return asio::error::timed_out;
  }
}

BIO* Socket::NewBio() {
  const BIO_METHOD* const method = SocketBioMethod();
  BIO* const bio = method == nullptr ? nullptr : BIO_new(method);
  if (bio != nullptr) BIO_set_data(bio, this);
  return bio;
}

}  // namespace orlavent
