#include "api/secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <poll.h>
#endif

#include <cerrno>
#include <cstring>

#include "api/bounds.hpp"
#include "api/error.hpp"

namespace orlavent {
namespace {

#ifdef _WIN32
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
#else
// Not blocking, so that opening a FIFO does not wait for a writer; not
// becoming the controlling terminal; not passed on to a child.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
#endif

[[noreturn]] void Refuse(std::string_view what, std::string_view from, std::string_view why) {
  Fail("não foi possível ler " + std::string(what) + " " + std::string(from) + ": " + std::string(why),
       FailureKind::kInput);
}

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void RefuseLong(std::string_view what, std::string_view from) {
  Fail("a primeira linha " + std::string(from) + " passa de " + BoundText(kSecretLineBound) + ", mais do que " +
           std::string(what) + " pode ter; ela não é usada",
       FailureKind::kInput);
}

// Reads on from `line` (what was read already) to the first line break or
// the end, never holding more than the bound and a block.
std::string ReadLine(const ReadSome& read, std::string line, std::string_view from, std::string_view what) {
  char block[4096];
  std::size_t searched = 0;
  for (;;) {
    if (const std::size_t end = line.find('\n', searched); end != std::string::npos) {
      line.resize(end);
      if (line.ends_with('\r')) line.pop_back();
      break;
    }
    searched = line.size();
    // One byte more than the bound may be the CR of a CR LF still to come.
    if (line.size() > kSecretLineBound + 1) RefuseLong(what, from);
    std::error_code error;
    const std::size_t n = read(block, error);
    if (error) Refuse(what, from, error.message());
    if (n == 0) break;
    line.append(block, n);
  }
  if (line.size() > kSecretLineBound) RefuseLong(what, from);
  return line;
}

#ifdef _WIN32
// A path given in UTF-8 (the command line's) by its UTF-16 name, which holds
// every character; one that is no UTF-8 (another program's, in the ANSI code
// page) as it is.
File Open(const std::string& path) {
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                                         nullptr, 0);
  if (size == 0 && !path.empty()) return File(::open(path.c_str(), kOpenFlags));
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), wide.data(), size);
  const int fd = ::_wopen(wide.c_str(), kOpenFlags);
  // Windows opens no folder as a file: said as POSIX would.
  if (fd < 0 && errno == EACCES) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) errno = EISDIR;
  }
  return File(fd);
}
#else
File Open(const std::string& path) { return File(::open(path.c_str(), kOpenFlags)); }
#endif

// `read`, for a file descriptor.
std::size_t ReadSomeOf(int fd, std::span<char> buffer, std::error_code& error) {
  for (;;) {
    const auto n = ::read(fd, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      error.assign(errno, std::generic_category());
      return 0;
    }
  }
}

}  // namespace

std::string SecretLineOf(const ReadSome& read, std::string_view from, std::string_view what) {
  return ReadLine(read, {}, from, what);
}

std::string SecretLineOf(int fd, std::string_view from, std::string_view what) {
  return SecretLineOf([fd](std::span<char> buffer, std::error_code& error) { return ReadSomeOf(fd, buffer, error); },
                      from, what);
}

SecretFile ReadSecretFile(const std::string& path, std::string_view what) {
  const std::string from = "de " + path;
  const File file = Open(path);
  if (file.get() < 0) Refuse(what, from, errno == EISDIR ? "é uma pasta" : std::strerror(errno));
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) Refuse(what, from, std::strerror(errno));
  SecretFile secret;
  std::string first;
  if (S_ISDIR(info.st_mode)) Refuse(what, from, "é uma pasta");
  if (S_ISREG(info.st_mode)) {
#ifndef _WIN32  // Windows files have no such bits: its C runtime gives every file the owner's for all
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) secret.shared_mode = static_cast<unsigned>(info.st_mode & 07777);
#endif
#ifndef _WIN32
  } else if (S_ISFIFO(info.st_mode)) {
    // Opened without blocking, a FIFO reads its end at once when nobody has
    // it open for writing, and "try again" while its writer has not written.
    char block[4096];
    ssize_t n;
    do {
      n = ::read(file.get(), block, sizeof block);
    } while (n < 0 && errno == EINTR);
    if (n == 0) Refuse(what, from, "é um pipe em que ninguém escreve");
    if (n < 0 && errno != EAGAIN) Refuse(what, from, std::strerror(errno));
    if (n > 0) first.assign(block, static_cast<std::size_t>(n));
  } else if (!(S_ISCHR(info.st_mode) && ::isatty(file.get()))) {
    Refuse(what, from, "não é um arquivo comum, um terminal nem um pipe");
  }
  // Looked at: from here on it is read like any file, waiting as reading does.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) Refuse(what, from, std::strerror(errno));
#else
  } else if (!S_ISFIFO(info.st_mode)) {
    Refuse(what, from, "não é um arquivo comum nem um pipe");
  }
#endif
  const ReadSome read = [fd = file.get()](std::span<char> buffer, std::error_code& error) {
    return ReadSomeOf(fd, buffer, error);
  };
  secret.line = ReadLine(read, std::move(first), from, what);
  return secret;
}

}  // namespace orlavent
