/*
 * Checks how SecretLineOf takes a secret from the first line of a file descriptor. LineOf puts the
 * whole input into a pipe, closes the writing side and only then reads, and gives the line or the
 * refusal as one string for the table to compare.
 */
#include "api/secret_file.hpp"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "api/bounds.hpp"
#include "api/charset.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/scripted_server.hpp"

namespace orlavent {
namespace {

// What SecretLineOf makes of `input` given through a pipe: the line, or the
// message of the refusal.
std::string LineOf(const std::string& input) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const testing::OwnedFd read_end(fds[0]);
  {
    // Its scope ends before the read: with a writer still open, an input without a line break
    // would leave the reader waiting for more.
    const testing::OwnedFd write_end(fds[1]);
    // Well under what a pipe holds: written whole before the read.
    if (::write(write_end.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) return "write failed";
  }
  try {
    // The quotes make an empty line visible, and both phrases reappear in the refusal's text.
    return "line \"" + SecretLineOf(read_end.get(), "da entrada padrão", "o client_secret") + "\"";
  } catch (const Error& e) {
    return Cp1252ToUtf8(e.what());
  }
}

TEST(SecretLineOf, TakesTheFirstLineUpToTheBoundAndNoMore) {
  const std::string longest(kSecretLineBound, 's');
  const std::string refused =
      "a primeira linha da entrada padrão passa de 4 KiB, mais do que o client_secret pode ter; ela não é usada";
  // The line break is not counted, so 4096 bytes and CR LF pass. A CR without LF belongs to the
  // line: 4096 bytes and a lone CR make 4097 and are refused.
  const struct {
    const char* name;
    std::string input;
    std::string outcome;
  } cases[] = {
      {"a line and more", "segredo\nresto\n", "line \"segredo\""},
      {"CR LF", "segredo\r\nresto", "line \"segredo\""},
      {"no line break", "segredo", "line \"segredo\""},
      {"a CR without LF stays", "seg\rredo", "line \"seg\rredo\""},
      {"empty", "", "line \"\""},
      {"the bound, with LF", longest + "\n" + std::string(10000, 'x'), "line \"" + longest + "\""},
      {"the bound, with CR LF", longest + "\r\n", "line \"" + longest + "\""},
      {"the bound, at the end", longest, "line \"" + longest + "\""},
      {"one past the bound", longest + "s\n", refused},
      {"one past the bound, at the end", longest + "s", refused},
      {"one past the bound, a CR without LF", longest + "\r", refused},
      {"far past the bound", std::string(20000, 's'), refused},
  };
  for (const auto& c : cases) EXPECT_EQ(LineOf(c.input), c.outcome) << c.name;
}

}  // namespace
}  // namespace orlavent
