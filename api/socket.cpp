#include "api/socket.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <boost/asio/error.hpp>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace orlavent {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// The milliseconds left to the deadline, rounded up so that a wait never
// ends just before it; 0 once it has passed.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

#ifdef _WIN32
error_code LastSystemError() { return {WSAGetLastError(), asio::error::get_system_category()}; }

// Winsock is started once, for the life of the process, before the first socket.
bool WinsockStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Until the socket is writable (connected) or has failed, or the deadline.
error_code WaitConnected(SOCKET socket, Clock::time_point deadline) {
  for (;;) {
    const int milliseconds = MillisecondsLeft(deadline);
    fd_set written, failed;
    FD_ZERO(&written);
    FD_ZERO(&failed);
    FD_SET(socket, &written);
    FD_SET(socket, &failed);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    // A failed connect shows in the exception set.
    const int got = ::select(0, nullptr, &written, &failed, &limit);
    if (got > 0) return {};
    if (got < 0) return LastSystemError();
    if (Clock::now() >= deadline) return asio::error::timed_out;
  }
}

// One overlapped send or receive, waited for until the deadline; then it is
// cancelled, and waited for again, so that nothing is pending on the socket
// or on `data` once this returns: closing alone does not end a pending
// overlapped send under Wine.
error_code Overlapped(SOCKET socket, bool receive, char* data, std::size_t size, Clock::time_point deadline,
                      std::size_t& transferred) {
  WSAOVERLAPPED overlapped{};
  overlapped.hEvent = WSACreateEvent();
  if (overlapped.hEvent == WSA_INVALID_EVENT) return LastSystemError();
  struct EventOwner {
    WSAEVENT event;
    ~EventOwner() { WSACloseEvent(event); }
  } const owner{overlapped.hEvent};
  WSABUF buffer{static_cast<ULONG>(std::min<std::size_t>(size, INT_MAX)), data};
  DWORD flags = 0;
  const int started = receive ? WSARecv(socket, &buffer, 1, nullptr, &flags, &overlapped, nullptr)
                              : WSASend(socket, &buffer, 1, nullptr, 0, &overlapped, nullptr);
  if (started != 0 && WSAGetLastError() != WSA_IO_PENDING) return LastSystemError();
  error_code waited;
  for (;;) {
    const DWORD got = WSAWaitForMultipleEvents(1, &overlapped.hEvent, FALSE, static_cast<DWORD>(MillisecondsLeft(deadline)), FALSE);
    if (got == WSA_WAIT_EVENT_0) break;
    if (got != WSA_WAIT_TIMEOUT) {
      waited = LastSystemError();
      break;
    }
    if (Clock::now() >= deadline) {
      waited = asio::error::timed_out;
      break;
    }
  }
  if (waited) CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
  DWORD bytes = 0;
  const BOOL done = WSAGetOverlappedResult(socket, &overlapped, &bytes, TRUE, &flags);
  if (waited) return waited;
  if (!done) return LastSystemError();
  transferred = bytes;
  return {};
}
#else
error_code LastSystemError() { return {errno, asio::error::get_system_category()}; }
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Until the socket can be read (or written), or the deadline.
error_code Wait(int socket, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd one{socket, events, 0};
    const int got = ::poll(&one, 1, MillisecondsLeft(deadline));
    if (got > 0) return {};
    if (got < 0 && errno != EINTR) return LastSystemError();
    if (got == 0 && Clock::now() >= deadline) return asio::error::timed_out;
  }
}
#endif

}  // namespace

Socket::~Socket() { Close(); }

void Socket::Close() {
  if (handle_ == kNone) return;
#ifdef _WIN32
  ::closesocket(static_cast<SOCKET>(handle_));
#else
  ::close(handle_);
#endif
  handle_ = kNone;
}

error_code Socket::Connect(const asio::ip::tcp::endpoint& endpoint, TimePoint deadline) {
  Close();
  peer_closed_ = false;
  const int family = endpoint.protocol().family();
#ifdef _WIN32
  if (!WinsockStarted()) return LastSystemError();
  const SOCKET socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return LastSystemError();
  handle_ = static_cast<Native>(socket);
  // Non-blocking only while connecting, so that the connect can be waited
  // for; the overlapped sends and receives then wait on their own.
  u_long non_blocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return LastSystemError();
  if (::connect(socket, endpoint.data(), static_cast<int>(endpoint.size())) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return LastSystemError();
    if (const error_code ec = WaitConnected(socket, deadline)) return ec;
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
      return LastSystemError();
    }
    if (error != 0) return {error, asio::error::get_system_category()};
  }
  non_blocking = 0;
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return LastSystemError();
  return {};
#else
  handle_ = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle_ < 0) {
    handle_ = kNone;
    return LastSystemError();
  }
  more_waiting_ = false;
  if (::connect(handle_, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) return {};
  if (errno != EINPROGRESS) return LastSystemError();
  if (const error_code ec = Wait(handle_, POLLOUT, deadline)) return ec;
  // Writable: the connection is made, or has failed, and says which.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return LastSystemError();
  return {error, asio::error::get_system_category()};
#endif
}

error_code Socket::Send(std::string_view bytes, TimePoint deadline) {
  while (!bytes.empty()) {
#ifdef _WIN32
    std::size_t sent = 0;
    if (const error_code ec =
            Overlapped(static_cast<SOCKET>(handle_), false, const_cast<char*>(bytes.data()), bytes.size(), deadline, sent)) {
      return ec;
    }
#else
    const ssize_t sent = ::send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (!WouldBlock()) return LastSystemError();
      if (const error_code ec = Wait(handle_, POLLOUT, deadline)) return ec;
      continue;
    }
#endif
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::size_t Socket::Receive(void* into, std::size_t size, TimePoint deadline, error_code& ec) {
  std::size_t received = 0;
#ifdef _WIN32
  ec = Overlapped(static_cast<SOCKET>(handle_), true, static_cast<char*>(into), size, deadline, received);
  if (ec) return 0;
#else
  // Right after a request, or after a receive that did not fill its room,
  // the next bytes are rarely there yet: the wait comes first, and saves a
  // receive that would find nothing.
  ec = more_waiting_ ? error_code() : Wait(handle_, POLLIN, deadline);
  for (ssize_t got = -1; !ec && got < 0;) {
    got = ::recv(handle_, into, size, 0);
    if (got >= 0) {
      received = static_cast<std::size_t>(got);
    } else if (WouldBlock()) {
      ec = Wait(handle_, POLLIN, deadline);
    } else {
      ec = LastSystemError();
    }
  }
  more_waiting_ = !ec && received == size;
  if (ec) return 0;
#endif
  if (received == 0 && size != 0) {
    peer_closed_ = true;
    ec = asio::error::eof;
  }
  return received;
}

int Socket::BioWrite(BIO* bio, const char* data, int size) {
  Socket& socket = *static_cast<Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  socket.bio_error_ = socket.Send({data, static_cast<std::size_t>(std::max(size, 0))}, socket.bio_deadline_);
  return socket.bio_error_ ? -1 : size;
}

int Socket::BioRead(BIO* bio, char* data, int size) {
  Socket& socket = *static_cast<Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (socket.bio_reads_held_) {
    BIO_set_retry_read(bio);
    return -1;
  }
  error_code ec;
  const std::size_t received = socket.Receive(data, static_cast<std::size_t>(std::max(size, 0)), socket.bio_deadline_, ec);
  if (ec == asio::error::eof) return 0;
  socket.bio_error_ = ec;
  return ec ? -1 : static_cast<int>(received);
}

// OpenSSL tells a close without close_notify from a failed read by BIO_eof.
long Socket::BioControl(BIO* bio, int command, long, void*) {
  if (command == BIO_CTRL_FLUSH) return 1;
  if (command == BIO_CTRL_EOF) return static_cast<Socket*>(BIO_get_data(bio))->peer_closed_ ? 1 : 0;
  return 0;
}

const BIO_METHOD* Socket::BioMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orlavent socket");
    const auto create = [](BIO* bio) {
      BIO_set_init(bio, 1);
      return 1;
    };
    if (m != nullptr && (BIO_meth_set_write(m, &Socket::BioWrite) != 1 || BIO_meth_set_read(m, &Socket::BioRead) != 1 ||
                         BIO_meth_set_ctrl(m, &Socket::BioControl) != 1 || BIO_meth_set_create(m, create) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

BIO* Socket::NewBio() {
  const BIO_METHOD* const method = BioMethod();
  BIO* const bio = method == nullptr ? nullptr : BIO_new(method);
  if (bio != nullptr) BIO_set_data(bio, this);
  return bio;
}

}  // namespace orlavent
