/*
 * Provides both ends of a plain HTTP exchange over loopback: a server thread that answers with
 * bytes prepared beforehand, builders for such replies and for a request form, and a minimal
 * client on raw sockets. A body is padded to a wanted size, wrapped in one of three framings and
 * handed to a server, which takes connections one after another on its single thread. Owner and
 * thread share the listening socket and an atomic stop flag. The client finds the end of a reply
 * from its framing, so builder and client must agree on the exact header spelling.
 */
#include "bench/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "api/form_line.hpp"

namespace orlavent::bench {

// An empty endless part keeps the repeat loop in Serve from running, so each client gets the reply
// once.
LoopbackServer::LoopbackServer(std::string reply) : LoopbackServer(std::move(reply), "") {}

LoopbackServer::LoopbackServer(std::string head, std::string endless, std::chrono::milliseconds gap)
    : reply_(std::move(head)), endless_(std::move(endless)), gap_(gap) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at 0, so bind picks a free one and getsockname reads it back for port_.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, SOMAXCONN) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last: Serve uses the listening socket at once, and clients can connect as soon as the
  // constructor returns.
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  // The flag must be set before the shutdown that wakes a blocked accept, or Serve would see the
  // failure and loop again. The descriptor is closed only after the join, while no thread can
  // still use its number.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

namespace {

bool SendAll(int client, std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes. MSG_NOSIGNAL turns a departed client into an error
    // return instead of a SIGPIPE that would end the whole process.
    const ssize_t n = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void LoopbackServer::Serve() {
  std::string request;
  char chunk[16 * 1024];
  while (!stopping_) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    request.clear();
    for (;;) {
      const std::size_t head = request.find("\r\n\r\n");
      if (head != std::string::npos) {
        const std::size_t field = request.find("Content-Length: ");
        // Without the field, find gives npos, which is not below head, so the body counts as 0; a
        // match inside the body is ignored likewise. With head at 100 and a length of 37, reading
        // goes on until 141 bytes are there.
        const std::size_t body = field < head ? std::stoul(request.substr(field + 16)) : 0;
        if (request.size() >= head + 4 + body) break;
      }
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    bool open = SendAll(client, reply_);
    while (open && !endless_.empty() && !stopping_) {
      if (gap_.count() != 0) std::this_thread::sleep_for(gap_);
      open = SendAll(client, endless_);
    }
    ::close(client);
  }
}

std::string Framed(const std::string& body, const std::string& framing) {
  // The sandbox's own head: what the service's replies look like.
  const std::string head =
      "HTTP/1.1 200 OK\r\nServer: orlavent-sandbox\r\nContent-Type: text/xml; charset=windows-1252\r\nConnection: close\r\n";
  if (framing == "content-length") return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (framing == "close") return head + "\r\n" + body;
  std::string reply = head + "Transfer-Encoding: chunked\r\n\r\n";
  // A full chunk costs 8 bytes of framing: "1000", its line break and the one after the data. A
  // body of 10000 bytes reserves 2 * 8 + 16 = 32 extra and uses 28.
  reply.reserve(reply.size() + body.size() + body.size() / 4096 * 8 + 16);
  char size_line[16];
  for (std::size_t at = 0; at < body.size(); at += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, body.size() - at);
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
    reply.append(size_line).append(body, at, n).append("\r\n");
  }
  return reply + "0\r\n\r\n";
}

std::string XmlOfSize(std::size_t size, Text kind) {
  const std::string open = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<orlavent><msg>";
  const std::string close = "</msg></orlavent>";
  static const std::string ascii = "Mensagem enviada como SMS de 1130000000 para 21999990000. ";
  // Lines as the service writes them: accented Windows-1252 bytes, character
  // references and predefined entities, and a line break (which the parser
  // reports as text of its own) after each.
  static const std::string lines[] = {
      "Aten&#231;&#227;o: a liga\xE7\xE3o n\xE3o p\xF4" "de ser conclu\xED" "da.\r\n",
      "O n\xFAmero ser\xE1 chamado ap\xF3s a confirma&#231;&#227;o &amp; o aviso.\r\n",
      "Mensagem de voz enviada de +55 (11) 3000-0000 &lt;S\xE3o Paulo&gt;.\r\n",
  };
  // The tags take 79 bytes, so a size of 200 leaves 121 for text: the 58-byte sentence twice and 5
  // bytes of a third. A size of 79 or less gives an empty element, and the check keeps the
  // unsigned subtraction from wrapping.
  const std::size_t room = size > open.size() + close.size() ? size - open.size() - close.size() : 0;
  std::string text;
  text.reserve(room);
  // Whole lines only, so that no reference is cut; plain words fill the rest.
  for (std::size_t line = 0; kind == Text::kAccented && text.size() + lines[line % 3].size() <= room; ++line) {
    text += lines[line % 3];
  }
  while (text.size() < room) text.append(ascii, 0, std::min(ascii.size(), room - text.size()));
  return open + text + close;
}

const std::string& SmsForm() {
  // Built on the first call and shared afterwards. The literal is split after \xED because a hex
  // escape would otherwise swallow the "da" that follows.
  static const std::string form = FormLine({{"access_token", "0123456789abcdef0123456789abcdef"},
                                            {"texto", "Ol\xE1! Sua liga\xE7\xE3o foi conclu\xED" "da & confirmada."},
                                            {"tipo", "texto"},
                                            {"origem", "1130000000"},
                                            {"destino", "21999990000"}});
  return form;
}

namespace {

// The body's length the head announces, as the loopback server writes it.
std::optional<std::size_t> AnnouncedLength(std::string_view head) {
  // The leading line break ties the match to the start of a header line.
  constexpr std::string_view kField = "\r\nContent-Length: ";
  const std::size_t at = head.find(kField);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t length = 0;
  const char* const digits = head.data() + at + kField.size();
  const auto [end, ec] = std::from_chars(digits, head.data() + head.size(), length);
  if (ec != std::errc{} || end == digits) return std::nullopt;
  return length;
}

}  // namespace

bool FloorExchange(std::uint16_t port, const std::string& request) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // A failed connect skips the write, and a short write counts as failure; either way the loop is
  // skipped and the socket still closed.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  // The first read goes to the stack, as much as ours reads at a time; a reply
  // that needs more moves to one buffer of the size it needs.
  char first[16 * 1024];
  std::unique_ptr<char[]> more;
  std::span<char> buffer(first, sizeof first);
  std::size_t received = 0;
  std::size_t head_end = 0;  // 0 until the empty line has come
  std::optional<std::size_t> wanted;
  bool chunked = false;
  while (ok) {
    if (head_end == 0) {
      // Searches from the start after each read, so an empty line split across two reads is still
      // found.
      const std::string_view seen(buffer.data(), received);
      if (const std::size_t blank = seen.find("\r\n\r\n"); blank != std::string_view::npos) {
        head_end = blank + 4;
        const std::string_view head = seen.substr(0, head_end);
        if (const auto length = AnnouncedLength(head); length && *length != 0) wanted = head_end + *length;
        chunked = !wanted && head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string_view::npos;
      }
    }
    // Done as soon as the client would be: the announced length, or the last
    // chunk, without a read for the close.
    if (wanted && received >= *wanted) break;
    // The leading line break belongs to the chunk before, or to the end of the head when the body
    // is empty.
    if (chunked && std::string_view(buffer.data(), received).ends_with("\r\n0\r\n\r\n")) break;
    // An announced length still unmet here exceeds the 16 KiB received, so the copy below fits.
    // For 20000 bytes, 16384 are copied and 3616 remain to be read.
    if (received == buffer.size()) {
      // A reply that does not fit the largest the client takes is a failure.
      if (more) {
        ok = false;
        break;
      }
      const std::size_t room = wanted ? *wanted : kFloorRoom;
      // Left uninitialised, since zeroing would touch every page and add to the peak memory being
      // measured.
      more = std::make_unique_for_overwrite<char[]>(room);
      std::memcpy(more.get(), first, received);
      buffer = {more.get(), room};
    }
    const ssize_t n = ::read(fd, buffer.data() + received, buffer.size() - received);
    if (n <= 0) {
      // A close ends the reply properly only when no length or chunking was found; otherwise it
      // was cut short.
      ok = n == 0 && received > 0 && !wanted && !chunked;
      break;
    }
    received += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace orlavent::bench
