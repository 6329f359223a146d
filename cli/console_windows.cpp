// The Windows side of the console: the arguments, the environment and a
// console in UTF-16, pipes and files in the ANSI code page, console modes
// and handles.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "cli/console.hpp"
#include "cli/locale_text.hpp"

namespace orlavent::cli {
namespace {

HANDLE HandleOf(Stream stream) {
  switch (stream) {
    case Stream::kInput: return ::GetStdHandle(STD_INPUT_HANDLE);
    case Stream::kOutput: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case Stream::kError: break;
  }
  return ::GetStdHandle(STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

int Size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

std::string Utf8Of(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), Size(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), Size(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// `bytes` in `code_page` as UTF-16; nothing when they hold a sequence the
// code page does not define.
std::optional<std::wstring> Utf16Of(UINT code_page, std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), Size(bytes.size()), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), Size(bytes.size()), wide.data(), size);
  return wide;
}

// UTF-16 in `code_page`; nothing when it holds a character the code page
// cannot: no "best fit" that would send another character than the one given.
std::optional<std::string> BytesOf(UINT code_page, std::wstring_view wide) {
  if (wide.empty()) return std::string();
  BOOL lost = FALSE;
  const int size = ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), Size(wide.size()), nullptr, 0,
                                         nullptr, &lost);
  if (size == 0 || lost) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), Size(wide.size()), bytes.data(), size, nullptr,
                        nullptr);
  return bytes;
}

std::string Named(UINT code_page) { return "CP" + std::to_string(code_page); }

// The code page a LocaleText names: "CP850", "UTF-8", "ISO-8859-1"; 0 for
// one this system does not have.
UINT CodePageOf(const std::string& codeset) {
  const std::string name = NormalizedCodeset(codeset);
  UINT code_page = 0;
  const auto number = [&](std::string_view digits, UINT plus) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), is_digit)) return;
    code_page = plus + static_cast<UINT>(std::stoul(std::string(digits)));
  };
  if (name == "UTF8") return CP_UTF8;
  if (name.starts_with("CP")) number(std::string_view(name).substr(2), 0);
  if (name.starts_with("WINDOWS")) number(std::string_view(name).substr(7), 0);
  if (name.starts_with("ISO8859")) number(std::string_view(name).substr(7), 28590);
  return code_page != 0 && ::IsValidCodePage(code_page) ? code_page : 0;
}

// Length of the character that begins `text`, in `code_page`.
std::size_t CharacterLength(UINT code_page, std::string_view text) {
  if (code_page == CP_UTF8) return Utf8CharacterLength(text);
  return ::IsDBCSLeadByteEx(code_page, static_cast<BYTE>(text[0])) ? 2 : 1;
}

// What the console control handler restores if Ctrl+C or closing the
// console ends the program while the echo is off.
HANDLE hidden_console = nullptr;
DWORD saved_mode = 0;

BOOL WINAPI RestoreEcho(DWORD) {
  ::SetConsoleMode(hidden_console, saved_mode);
  return FALSE;  // then the next handler: the system's, which ends the program
}

}  // namespace

void PrepareProcess() {
  // The bytes as they are: no LF to CR LF on the way out, no CR LF folded
  // or Ctrl+Z taken for the end on the way in. (No core file to prevent:
  // Windows keeps a crash's memory only where an administrator asked.)
  for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  // As the system keeps them, in UTF-16: `argv` holds them in the ANSI code
  // page, with "?" for whatever it cannot hold.
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return argc < 1 ? std::vector<std::string>() : std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8Of(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

std::optional<std::string> Environment(const char* name) {
  const std::wstring wide_name = Utf16Of(CP_UTF8, name).value_or(std::wstring());
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (size == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (size < value.size()) {
      value.resize(size);
      return Utf8Of(value);
    }
    value.resize(size);  // the size it needs, its final NUL included
  }
}

LocaleText ArgumentText() { return LocaleText("UTF-8"); }

// A console is read and written in UTF-16 (ReadConsoleW, WriteConsoleW),
// which hold every character: its code pages do not (437 has no "ã", and
// the console would give a typed "João" as "Joao").
LocaleText TextOf(Stream stream) {
  return IsConsole(HandleOf(stream)) ? ArgumentText() : LocaleText(Named(::GetACP()));
}

LocaleText TextOfFile(std::string_view bytes) {
  const bool beyond_ascii = std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
  return beyond_ascii && Utf16Of(CP_UTF8, bytes) ? ArgumentText() : LocaleText(Named(::GetACP()));
}

LocaleText TextOfInput(std::string_view bytes) {
  return IsConsole(HandleOf(Stream::kInput)) ? ArgumentText() : TextOfFile(bytes);
}

std::string_view EndOfInputKeys() { return "Ctrl+Z e Enter"; }

std::optional<std::size_t> ConvertToUtf8(const std::string& codeset, std::string_view in, std::string& out) {
  const UINT code_page = CodePageOf(codeset);
  if (code_page == 0) return std::nullopt;
  if (const auto wide = Utf16Of(code_page, in)) {
    out += Utf8Of(*wide);
    return in.size();
  }
  // Character by character, up to the one the code page does not define.
  std::size_t taken = 0;
  while (taken < in.size()) {
    const std::size_t length = CharacterLength(code_page, in.substr(taken));
    const auto wide = taken + length <= in.size() ? Utf16Of(code_page, in.substr(taken, length)) : std::nullopt;
    if (!wide) break;
    out += Utf8Of(*wide);
    taken += length;
  }
  return taken;
}

std::optional<std::size_t> ConvertFromUtf8(const std::string& codeset, std::string_view utf8, std::string& out) {
  const UINT code_page = CodePageOf(codeset);
  if (code_page == 0) return std::nullopt;
  if (const auto wide = Utf16Of(CP_UTF8, utf8)) {
    if (const auto bytes = BytesOf(code_page, *wide)) {
      out += *bytes;
      return utf8.size();
    }
  }
  std::size_t taken = 0;
  while (taken < utf8.size()) {
    const std::size_t length = CharacterLength(CP_UTF8, utf8.substr(taken));
    const auto wide = Utf16Of(CP_UTF8, utf8.substr(taken, length));
    const auto bytes = wide ? BytesOf(code_page, *wide) : std::nullopt;
    if (!bytes) break;
    out += *bytes;
    taken += length;
  }
  return taken;
}

bool IsTerminal(Stream stream) { return IsConsole(HandleOf(stream)); }

namespace {

// What a console gave and the caller has not taken yet, in UTF-8.
std::string& ConsolePending() {
  static std::string pending;
  return pending;
}

std::size_t ReadConsole(HANDLE input, std::span<char> buffer, std::error_code& error) {
  std::string& pending = ConsolePending();
  if (pending.empty()) {
    wchar_t wide[4096];
    DWORD read = 0;
    if (!::ReadConsoleW(input, wide, static_cast<DWORD>(std::size(wide)), &read, nullptr)) {
      error.assign(static_cast<int>(::GetLastError()), std::system_category());
      return 0;
    }
    // A pair's first half waits for its second, read next.
    static std::wstring high;
    std::wstring text = high + std::wstring(wide, read);
    high.clear();
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
      high = text.back();
      text.pop_back();
    }
    pending = Utf8Of(text);
    // A line that begins with Ctrl+Z is the end of what is typed.
    if (pending.starts_with('\x1a')) pending.clear();
    if (pending.empty()) return 0;
  }
  const std::size_t taken = std::min(buffer.size(), pending.size());
  std::copy_n(pending.begin(), taken, buffer.begin());
  pending.erase(0, taken);
  return taken;
}

// UTF-8 (TextOf's for a console) in UTF-16; what is no UTF-8 shows as U+FFFD.
std::error_code WriteConsole(HANDLE console, std::string_view utf8) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), Size(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), Size(utf8.size()), wide.data(), size);
  std::wstring_view left(wide);
  while (!left.empty()) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, left.data(), static_cast<DWORD>(std::min<std::size_t>(left.size(), 8 * 1024)),
                         &written, nullptr)) {
      return {static_cast<int>(::GetLastError()), std::system_category()};
    }
    if (written == 0) return {ERROR_WRITE_FAULT, std::system_category()};
    left.remove_prefix(written);
  }
  return {};
}

}  // namespace

std::size_t ReadInput(std::span<char> buffer, std::error_code& error) {
  const HANDLE input = HandleOf(Stream::kInput);
  if (IsConsole(input)) return ReadConsole(input, buffer, error);
  DWORD read = 0;
  if (!::ReadFile(input, buffer.data(), static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD)), &read,
                  nullptr)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_BROKEN_PIPE) error.assign(static_cast<int>(code), std::system_category());
    return 0;  // a pipe whose writer has gone has ended
  }
  return read;
}

std::error_code WriteAll(Stream stream, std::string_view bytes) {
  const HANDLE handle = HandleOf(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {ERROR_INVALID_HANDLE, std::system_category()};
  if (IsConsole(handle)) return WriteConsole(handle, bytes);
  while (!bytes.empty()) {
    // In pieces a console takes at once.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 16 * 1024));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr)) {
      return {static_cast<int>(::GetLastError()), std::system_category()};
    }
    if (written == 0) return {ERROR_WRITE_FAULT, std::system_category()};
    bytes.remove_prefix(written);
  }
  return {};
}

bool ReaderGone(std::error_code error) { return error == std::errc::broken_pipe; }

std::string ErrorText(std::error_code error) {
  if (error.category() != std::system_category()) return error.message();
  // In the system's language, which the ANSI text of error.message() would garble.
  wchar_t* text = nullptr;
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (size == 0) return "erro " + std::to_string(error.value());
  std::wstring_view words(text, size);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) {
    words.remove_suffix(1);
  }
  std::string utf8 = Utf8Of(words);
  ::LocalFree(text);
  return utf8;
}

HiddenInput::HiddenInput() {
  const HANDLE input = HandleOf(Stream::kInput);
  DWORD mode = 0;
  if (!IsConsole(input) || !::GetConsoleMode(input, &mode)) return;
  hidden_console = input;
  saved_mode = mode;
  ::SetConsoleCtrlHandler(RestoreEcho, TRUE);
  hidden_ = ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  if (!hidden_) ::SetConsoleCtrlHandler(RestoreEcho, FALSE);
}

HiddenInput::~HiddenInput() {
  if (!hidden_) return;
  ::SetConsoleMode(hidden_console, saved_mode);
  ::SetConsoleCtrlHandler(RestoreEcho, FALSE);
}

}  // namespace orlavent::cli
