#pragma once

// The program's place in the system: its arguments and environment, its three
// standard streams and the text encoding of each. The POSIX system's in
// cli/console_posix.cpp, Windows' in cli/console_windows.cpp, which also
// hold the converter under LocaleText.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/locale_text.hpp"

namespace orlavent::cli {

enum class Stream { kInput, kOutput, kError };

// Before anything is read: no core dump (the program holds a secret), a
// write to a reader that has gone fails instead of ending the program, the
// locale's encoding on POSIX, the streams in binary mode on Windows.
void PrepareProcess();

// The arguments after the program's name, and a variable of the
// environment, in ArgumentText's encoding: the locale's on POSIX; on
// Windows UTF-8, since both are read as the system keeps them, in UTF-16.
std::vector<std::string> Arguments(int argc, char** argv);
std::optional<std::string> Environment(const char* name);
LocaleText ArgumentText();

// The encoding of the text written to an output stream: the locale's on
// POSIX; on Windows UTF-8 for a console (which is written in UTF-16), the
// ANSI code page for a pipe or a file.
LocaleText TextOf(Stream stream);
// The encoding of text read from a file or from standard input, judged by
// the bytes read: the locale's on POSIX. On Windows UTF-8 for a console
// (which is read in UTF-16); for a file or a pipe, UTF-8 when the bytes are
// UTF-8 and not ASCII alone, as Notepad's files and PowerShell 7's pipes
// are, else the ANSI code page. Read as the ANSI code page, UTF-8 would be
// sent garbled ("OlÃ¡"), since every byte is a character there; ANSI text
// with an accent is almost never valid UTF-8.
LocaleText TextOfFile(std::string_view bytes);
LocaleText TextOfInput(std::string_view bytes);
// The keys that end typed input, for the prompt ("Ctrl+D").
std::string_view EndOfInputKeys();

// Whether the stream is a terminal (a console).
bool IsTerminal(Stream stream);

// Up to `buffer.size()` bytes of standard input; 0 at its end.
std::size_t ReadInput(std::span<char> buffer, std::error_code& error);

// All of `bytes` to an output stream, or the error of the write that failed.
std::error_code WriteAll(Stream stream, std::string_view bytes);
// Whether a failed write says that its reader has gone (`| head -n1`).
bool ReaderGone(std::error_code error);
// The system's words for an error, in UTF-8.
std::string ErrorText(std::error_code error);

// The terminal's echo on standard input, turned off while a secret is typed
// and back on when this goes, or when a signal (Ctrl+C) ends the program
// first. Nothing when standard input is no terminal.
class HiddenInput {
 public:
  HiddenInput();
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  bool hidden_ = false;
};

}  // namespace orlavent::cli
