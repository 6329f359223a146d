// The POSIX side of the console: termios, the locale, iconv and file
// descriptors.
#include "cli/console.hpp"
#include "cli/locale_text.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace orlavent::cli {
namespace {

int DescriptorOf(Stream stream) {
  switch (stream) {
    case Stream::kInput: return STDIN_FILENO;
    case Stream::kOutput: return STDOUT_FILENO;
    case Stream::kError: break;
  }
  return STDERR_FILENO;
}

// What the signal handler restores: the settings before the echo went off.
termios saved_settings{};
constexpr std::initializer_list<int> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// One iconv conversion, closed on every way out.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(::iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open gives -1 for a conversion it does not support; such a descriptor must not be used
  // or closed.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can; returns the bytes of `in` taken. Stops at a
  // byte sequence it cannot convert (EILSEQ) or an incomplete one at the end.
  std::size_t Convert(std::string_view in, std::string& out) const {
    char* in_at = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    char buffer[4096];
    while (in_left > 0) {
      char* out_at = buffer;
      std::size_t out_left = sizeof buffer;
      const std::size_t done = ::iconv(cd_, &in_at, &in_left, &out_at, &out_left);
      out.append(buffer, static_cast<std::size_t>(out_at - buffer));
      // E2BIG means only that the buffer is full: 10000 ASCII bytes to UTF-8 take three rounds, of
      // 4096, 4096 and 1808. Another error ends the loop, with in_left still counting the bytes
      // not taken.
      if (done == static_cast<std::size_t>(-1) && errno != E2BIG) break;
    }
    return in.size() - in_left;
  }

 private:
  iconv_t cd_;
};

// Nothing when there is no converter between the two encodings, unlike 0, which means that no byte
// of `in` was taken.
std::optional<std::size_t> Convert(const std::string& to, const std::string& from, std::string_view in,
                                   std::string& out) {
  const Converter converter(to, from);
  if (!converter.ok()) return std::nullopt;
  return converter.Convert(in, out);
}

// Runs as a signal handler, hence the file-level settings and only calls that POSIX allows there.
// Raising the signal again under its default action ends the program by that signal, so the shell
// sees why it ended.
void RestoreAndEnd(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void PrepareProcess() {
  // Soft and hard limit both, as the window does.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) std::perror("api-orlavent: setrlimit(RLIMIT_CORE)");
  ::signal(SIGPIPE, SIG_IGN);
  // Must come before ArgumentText: until then the "C" locale is in force, and nl_langinfo would
  // name its encoding, not the user's.
  std::setlocale(LC_ALL, "");
}

std::vector<std::string> Arguments(int argc, char** argv) {
  // With argc 0, argv + 1 would lie beyond argv + argc.
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> Environment(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

LocaleText ArgumentText() { return LocaleText(::nl_langinfo(CODESET)); }
LocaleText TextOf(Stream) { return ArgumentText(); }
LocaleText TextOfFile(std::string_view) { return ArgumentText(); }
LocaleText TextOfInput(std::string_view) { return ArgumentText(); }
std::string_view EndOfInputKeys() { return "Ctrl+D"; }

std::optional<std::size_t> ConvertToUtf8(const std::string& codeset, std::string_view in, std::string& out) {
  return Convert("UTF-8", codeset, in, out);
}

std::optional<std::size_t> ConvertFromUtf8(const std::string& codeset, std::string_view utf8, std::string& out) {
  return Convert(codeset, "UTF-8", utf8, out);
}

bool IsTerminal(Stream stream) { return ::isatty(DescriptorOf(stream)) == 1; }

// A 0 with `error` untouched is the end of input; `error` is not cleared here, so it must come in
// empty. A read interrupted by a signal is tried again.
std::size_t ReadInput(std::span<char> buffer, std::error_code& error) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      error.assign(errno, std::generic_category());
      return 0;
    }
  }
}

std::error_code WriteAll(Stream stream, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(DescriptorOf(stream), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, std::generic_category()};
    // Without this, a write that takes nothing would be repeated forever.
    if (n == 0) return {EIO, std::generic_category()};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The write gives EPIPE because PrepareProcess ignores SIGPIPE.
bool ReaderGone(std::error_code error) { return error == std::errc::broken_pipe; }

std::string ErrorText(std::error_code error) { return error.message(); }

HiddenInput::HiddenInput() {
  termios settings{};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  // One copy for the whole process, so only one HiddenInput may live at a time: a second would
  // save settings with the echo already off.
  saved_settings = settings;
  // After the settings are saved, which the handler needs, and before the echo goes off, so that
  // none of these signals finds it off without a handler.
  for (const int s : kEndingSignals) ::signal(s, RestoreAndEnd);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  hidden_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings) == 0;
}

HiddenInput::~HiddenInput() {
  // The echo comes back before the handlers go; the other way round, a signal in between would
  // leave the terminal without it.
  if (hidden_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
  for (const int s : kEndingSignals) ::signal(s, SIG_DFL);
}

}  // namespace orlavent::cli
