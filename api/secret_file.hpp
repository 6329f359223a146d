#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace orlavent {

// The first line of what `fd` gives, without its line break (LF or CR LF),
// read in blocks until that line break or the end. A line longer than
// kSecretLineBound is refused without being shown: it is a secret given in
// the wrong place, or no secret at all (/dev/zero). In the messages `from`
// says where it was read ("da entrada padrão"), `what` which secret ("o
// client_secret"). Failures are Errors of kind kInput, in Windows-1252.
std::string SecretLineOf(int fd, std::string_view from, std::string_view what);

// Up to `buffer.size()` bytes into `buffer`, 0 at the end, a failure in `error`.
using ReadSome = std::function<std::size_t(std::span<char> buffer, std::error_code& error)>;
// The same, from what `read` gives (a console, which is read in its own way).
std::string SecretLineOf(const ReadSome& read, std::string_view from, std::string_view what);

struct SecretFile {
  std::string line;  // its first line, as SecretLineOf gives it
  // A regular file that other users can read: its permission bits, for the
  // caller's warning. Nothing for anything else.
  std::optional<unsigned> shared_mode;
};

// The first line of the file at `path`, which must be a regular file, a
// terminal or a pipe that someone writes to. It is opened without blocking and
// looked at before a byte is read, so that a directory, a device or a FIFO
// nobody writes to is refused at once instead of read for ever or waited on.
SecretFile ReadSecretFile(const std::string& path, std::string_view what);

}  // namespace orlavent
