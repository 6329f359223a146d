// The program as a script runs it: arguments, variables and standard input
// in, the service's words out, an exit status to act on.
#ifdef _WIN32
#include <winsock2.h>  // before windows.h, which would bring the old one
#include <windows.h>
#else
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "api/actions.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/presenter.hpp"
#include "tests/cli/cli_process.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "tests/fixture/under_wine.hpp"
#include "tests/fixture/unshowable_bytes.hpp"

namespace {

using orlavent::testing::Answer;
using orlavent::testing::AsAPipeCarriesIt;
using orlavent::testing::CliOutcome;
using orlavent::testing::CliRun;
using orlavent::testing::HttpReply;
using orlavent::testing::RunCli;
using orlavent::testing::ScriptedServer;
using orlavent::testing::UnusedPort;
using orlavent::testing::XmlMessage;

constexpr const char* kHint = "Use \"api-orlavent --help\" para ver as ações e as opções.\n";

// The system's own words for a failed write to a standard output that is
// not there, which the program gives after its own: on Windows in the
// system's language, as FormatMessage has them.
#ifdef _WIN32
std::string SystemWords(DWORD error) {
  wchar_t words[512];
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, words,
                                  512, nullptr);
  while (length > 0 && (words[length - 1] == L'\r' || words[length - 1] == L'\n')) --length;
  std::string utf8(static_cast<std::size_t>(length) * 3, '\0');
  utf8.resize(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(length), utf8.data(),
                                                             static_cast<int>(utf8.size()), nullptr, nullptr)));
  return utf8;
}
const std::string kNoOutputText = SystemWords(ERROR_INVALID_HANDLE);
#else
const std::string kNoOutputText = std::strerror(EBADF);
#endif

// The token goes into the XML unescaped, so a test must pick one without markup characters such as
// < or &.
std::string TokenReply(const std::string& token) {
  return HttpReply("<oauth><access_token>" + token + "</access_token></oauth>");
}

// The form line of a request as sent.
std::string BodyOf(const std::string& request) {
  // The first blank line ends the headers. A request without one gives an empty string, which then
  // differs from the expected body in the comparison.
  const std::size_t body = request.find("\r\n\r\n");
  // Skips the four bytes of the blank line and leaves out the last two bytes of the request. With
  // the blank line at 10 and a size of 20, that is substr(14, 4): the expected bodies below are
  // therefore written without that ending.
  return body == std::string::npos ? "" : request.substr(body + 4, request.size() - body - 6);
}

// The value of one field of a record's header block ("Total:   2,0 ms"); empty
// when the record has no such field.
std::string RecordField(const std::string& text, const std::string& label) {
  const std::size_t at = text.find("\n" + label + ":");
  if (at == std::string::npos) return "";
  const std::size_t value = text.find_first_not_of(' ', at + label.size() + 2);
  return text.substr(value, text.find('\n', value) - value);
}

// A name of the test's own in the system's folder for temporary files, in
// UTF-8 as the program takes a path.
std::string TempPath(const std::string& prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  const std::u8string path = (std::filesystem::temp_directory_path() / (prefix + std::to_string(random()))).u8string();
  return {path.begin(), path.end()};
}

// A file of the test's own, that only its owner can read (as mkstemp makes
// one), removed when it goes.
class TempFile {
 public:
  explicit TempFile(const std::string& content) : path_(TempPath("api-orlavent-test-")) {
    const std::filesystem::path path = std::filesystem::u8path(path_);
    std::ofstream file(path, std::ios::binary);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    file << content;
  }
  ~TempFile() { std::filesystem::remove(std::filesystem::u8path(path_)); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Cli, BadInputIsRefusedWithExit64AndNothingIsSent) {
  ScriptedServer server({Answer(TokenReply("t"))});
  const std::string url = server.base_url();
  const std::string no_slash = url.substr(0, url.size() - 1);
  const TempFile token_file("tok\n");
  const std::vector<std::string> token_env{"ORLAVENT_ACCESS_TOKEN=tok"};
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::vector<std::string> environment;
    std::string message;  // the whole of standard error
  } cases[] = {
      {"unknown action", {"--base-url", url, "sns", "--de", "1", "--para", "2"}, "oi", token_env,
       "api-orlavent: ação desconhecida: \"sns\" (as ações são token, sms, voz e chamada)\n" + std::string(kHint)},
      {"missing option", {"--base-url", url, "sms", "--de", "1", "--texto", "oi"}, "", token_env,
       "api-orlavent: a ação sms precisa de --para\n" + std::string(kHint)},
      {"empty --texto and input", {"--base-url", url, "voz", "--de", "1", "--para", "2", "--texto", ""}, "", token_env,
       "api-orlavent: a mensagem está vazia: dê-a com --texto TEXTO ou na entrada padrão\n" + std::string(kHint)},
      {"no --texto, empty input", {"--base-url", url, "sms", "--de", "1", "--para", "2"}, "", token_env,
       "api-orlavent: a mensagem está vazia: dê-a com --texto TEXTO ou na entrada padrão\n" + std::string(kHint)},
#ifndef _WIN32  // a Windows pipe carries the ANSI code page, which has no emoji
      {"an emoji in the message", {"--base-url", url, "sms", "--de", "1", "--para", "2"}, "Olá,\nvocê 😀 aí?\n",
       token_env,
       "api-orlavent: O campo Mensagem (entrada padrão) contém um caractere que não pode ser enviado: 😀 (U+1F600), "
       "linha 2, posição 6\n"},
#endif
      {"Cyrillic in --de", {"--base-url", url, "chamada", "--origem", "11Д", "--destino", "2"}, "", token_env,
       "api-orlavent: O campo --origem contém um caractere que não pode ser enviado: " + AsAPipeCarriesIt("Д") +
           " (U+0414), linha 1, posição 3\n"},
#ifndef _WIN32  // Windows' arguments are UTF-16, and its pipes carry the ANSI code page
      {"bytes that are not UTF-8", {"--base-url", url, "voz", "--de", "1", "--para", "2", "--texto", "a\xe7\xe3o"}, "",
       token_env, "api-orlavent: O campo --texto contém bytes que não formam texto UTF-8, linha 1, posição 2\n"},
      {"a secret outside Windows-1252", {"--base-url", url, "token", "--client-id", "demo"}, "se\xe2\x82\xac\xe2\x84\xa2\xe2\x98\x83\n", {},
       "api-orlavent: O campo client_secret contém um caractere que não pode ser enviado, linha 1, posição 5\n"},
#endif
      // Windows hands a variable over in UTF-16, where the input's pipe has only the ANSI code page.
      {"a secret outside Windows-1252 in the variable", {"--base-url", url, "token", "--client-id", "demo"}, "",
       {"ORLAVENT_CLIENT_SECRET=se\xe2\x82\xac\xe2\x84\xa2\xe2\x98\x83"},
       "api-orlavent: O campo client_secret contém um caractere que não pode ser enviado, linha 1, posição 5\n"},
      {"--base-url without the final slash", {"--base-url", no_slash, "token", "--client-id", "demo"}, "demo\n", {},
       "api-orlavent: --base-url \"" + no_slash +
           "\" não serve: a URL deve terminar com \"/\", por exemplo https://api.example.com/ ou "
           "http://127.0.0.1:8787/\n" + std::string(kHint)},
      {"the secret as an argument", {"--base-url", url, "token", "--client-id", "demo", "--client-secret=S3CR3T"}, "",
       {},
       "api-orlavent: o client_secret nunca é aceito como argumento (qualquer usuário da máquina lê a linha de "
       "comando): dê-o na entrada padrão, com --client-secret-file ARQ ou em ORLAVENT_CLIENT_SECRET\n" +
           std::string(kHint)},
      {"two sources of the secret", {"--base-url", url, "token", "--client-id", "demo", "--client-secret-file", token_file.path()},
       "", {"ORLAVENT_CLIENT_SECRET=outro"},
       "api-orlavent: o client_secret foi dado duas vezes, com --client-secret-file e em ORLAVENT_CLIENT_SECRET: dê "
       "só um\n"},
      {"two sources of the token", {"--base-url", url, "chamada", "--origem", "1", "--destino", "2", "--token-file", token_file.path()},
       "", token_env,
       "api-orlavent: o access_token foi dado duas vezes, com --token-file e em ORLAVENT_ACCESS_TOKEN: dê só um\n"},
      {"no token", {"--base-url", url, "chamada", "--origem", "1", "--destino", "2"}, "", {},
       "api-orlavent: falta o access_token: dê-o com --token-file ARQ ou em ORLAVENT_ACCESS_TOKEN\n" + std::string(kHint)},
      {"a token file that is not there", {"--base-url", url, "chamada", "--origem", "1", "--destino", "2", "--token-file", "/nao/existe"},
       "", {}, "api-orlavent: não foi possível ler o access_token de /nao/existe: " + std::string(std::strerror(ENOENT)) + "\n"},
  };
  for (const auto& c : cases) {
    const CliOutcome outcome = RunCli({.arguments = c.arguments, .input = c.input, .environment = c.environment});
    EXPECT_EQ(outcome.status, 64) << c.name;
    EXPECT_EQ(outcome.err, c.message) << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
  }
  EXPECT_EQ(server.connections(), 0u);
}

// Files that are no place for a secret: a 1 GiB sparse file without a line
// break, a FIFO nobody writes to (Windows has none), a directory; removed
// with the object.
class BadSecretFiles {
 public:
  BadSecretFiles() : folder_(TempPath("api-orlavent-files-")) {
    const std::filesystem::path folder = std::filesystem::u8path(folder_);
    std::filesystem::create_directory(folder);
    sparse_ = folder_ + "/sparse";
    std::ofstream(folder / "sparse", std::ios::binary).put('\0');
    std::filesystem::resize_file(folder / "sparse", std::size_t{1} << 30);
#ifndef _WIN32
    std::filesystem::permissions(sparse_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    fifo_ = folder_ + "/fifo";
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
#endif
  }
  ~BadSecretFiles() { std::filesystem::remove_all(std::filesystem::u8path(folder_)); }
  BadSecretFiles(const BadSecretFiles&) = delete;
  BadSecretFiles& operator=(const BadSecretFiles&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& sparse() const { return sparse_; }
  const std::string& fifo() const { return fifo_; }

 private:
  std::string folder_, sparse_, fifo_;
};

// What a run that must end at once is held to. A hang or an endless read
// would take far longer than the time bound; the figures are printed.
void EndedAtOnceInLittleMemory(const CliOutcome& outcome, const char* name) {
  EXPECT_LT(outcome.seconds, 5) << name;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // their shadow memory alone is more
  // Wine counts no peak working set for a process that has ended.
  if (!orlavent::testing::UnderWine()) {
    EXPECT_LT(outcome.peak_kib, 16 * 1024) << name;
  }
#endif
  std::printf("%-50s %.3f s, %ld KiB\n", name, outcome.seconds, outcome.peak_kib);
}

// Inputs that never end, never come or are no text at all, and outputs that
// cannot take the result: each is refused at once, in little memory, with the
// exit status a script acts on.
TEST(Cli, BadInputsAndOutputsEndAtOnceInLittleMemory) {
  ScriptedServer server({Answer(TokenReply("tk")), Answer(TokenReply("tk"))});
  const std::string url = server.base_url();
  const BadSecretFiles files;
  const std::string& folder = files.folder();
  const std::string& sparse = files.sparse();
#ifndef _WIN32
  const std::string& fifo = files.fifo();
#endif

  const std::vector<std::string> token{"--base-url", url, "token", "--client-id", "eu"};
  const std::vector<std::string> sms{"--base-url", url, "sms", "--de", "1", "--para", "2"};
  const auto with = [](std::vector<std::string> arguments, std::vector<std::string> more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  const std::string secret_line = "api-orlavent: não foi possível ler o client_secret de ";
  const std::string token_line = "api-orlavent: não foi possível ler o access_token de ";
  const std::string too_long = " passa de 4 KiB, mais do que o client_secret pode ter; ela não é usada\n";
  const std::string got_token = "Login realizado com sucesso, seu access_token e:\n";
  const std::string unwritable = "api-orlavent: não foi possível escrever na saída padrão: ";
  const struct {
    const char* name;
    CliRun run;
    int status;
    std::string err;
  } cases[] = {
#ifndef _WIN32  // Windows has no such devices, and no FIFOs
      {"/dev/zero as the secret file", {with(token, {"--client-secret-file", "/dev/zero"})}, 64,
       secret_line + "/dev/zero: não é um arquivo comum, um terminal nem um pipe\n"},
      {"a FIFO nobody writes to as the secret file", {with(token, {"--client-secret-file", fifo})}, 64,
       secret_line + fifo + ": é um pipe em que ninguém escreve\n"},
      {"/dev/zero as the token file", {with(sms, {"--texto", "oi", "--token-file", "/dev/zero"})}, 64,
       token_line + "/dev/zero: não é um arquivo comum, um terminal nem um pipe\n"},
      {"a FIFO nobody writes to as the token file", {with(sms, {"--texto", "oi", "--token-file", fifo})}, 64,
       token_line + fifo + ": é um pipe em que ninguém escreve\n"},
      {"/dev/zero as standard input for the secret", {.arguments = token, .input_file = "/dev/zero"}, 64,
       "api-orlavent: a primeira linha da entrada padrão" + too_long},
      {"/dev/zero as standard input for the message",
       {.arguments = sms, .environment = {"ORLAVENT_ACCESS_TOKEN=t"}, .input_file = "/dev/zero"}, 64,
       "api-orlavent: a mensagem da entrada padrão passa de 64 KiB\n"},
      {"/dev/full as standard output", {.arguments = token, .input = "s\n", .output_file = "/dev/full"}, 74,
       got_token + unwritable + "No space left on device\n"},
      {"--version to /dev/full", {.arguments = {"--version"}, .output_file = "/dev/full"}, 74,
       unwritable + "No space left on device\n"},
      // A Windows command line holds 32767 characters at most.
      {"a --texto over 64 KiB", {with(sms, {"--texto", std::string(64 * 1024 + 1, 'a')}), "", {"ORLAVENT_ACCESS_TOKEN=t"}},
       64, "api-orlavent: --texto passa de 64 KiB\n"},
#endif
      // More than a pipe holds, written while the program reads and refuses it.
      {"a 1 MiB line as standard input for the secret", {.arguments = token, .input = std::string(1 << 20, 'a')}, 64,
       "api-orlavent: a primeira linha da entrada padrão" + too_long},
      {"a 1 MiB message on standard input",
       {.arguments = sms, .input = std::string(1 << 20, 'a'), .environment = {"ORLAVENT_ACCESS_TOKEN=t"}}, 64,
       "api-orlavent: a mensagem da entrada padrão passa de 64 KiB\n"},
      {"a 1 GiB sparse file as the secret file", {with(token, {"--client-secret-file", sparse})}, 64,
       "api-orlavent: a primeira linha de " + sparse + too_long},
      {"a directory as the secret file", {with(token, {"--client-secret-file", folder})}, 64,
       secret_line + folder + ": é uma pasta\n"},
      {"a 1 GiB sparse file as the token file", {with(sms, {"--texto", "oi", "--token-file", sparse})}, 64,
       "api-orlavent: a primeira linha de " + sparse +
           " passa de 4 KiB, mais do que o access_token pode ter; ela não é usada\n"},
      {"a directory as the token file", {with(sms, {"--texto", "oi", "--token-file", folder})}, 64,
       token_line + folder + ": é uma pasta\n"},
      {"standard output closed", {.arguments = token, .input = "s\n", .output_file = "closed"}, 74,
       got_token + unwritable + kNoOutputText + "\n"},
      {"--version with standard output closed", {.arguments = {"--version"}, .output_file = "closed"}, 74,
       unwritable + kNoOutputText + "\n"},
      {"a reader that has gone, quietly", {.arguments = token, .input = "s\n", .output_file = "unread"}, 74, got_token},
#ifdef _WIN32  // Windows' /dev/null: a device, which reads as empty at once
      {"NUL as the secret file", {with(token, {"--client-secret-file", "NUL"})}, 64,
       secret_line + "NUL: não é um arquivo comum nem um pipe\n"},
      {"NUL as the token file", {with(sms, {"--texto", "oi", "--token-file", "NUL"})}, 64,
       token_line + "NUL: não é um arquivo comum nem um pipe\n"},
      {"NUL as standard input for the message", {.arguments = sms, .environment = {"ORLAVENT_ACCESS_TOKEN=t"}, .input_file = "NUL"},
       64, "api-orlavent: a mensagem está vazia: dê-a com --texto TEXTO ou na entrada padrão\n" + std::string(kHint)},
#endif
  };
  for (const auto& c : cases) {
    const CliOutcome outcome = RunCli(c.run);
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
    EndedAtOnceInLittleMemory(outcome, c.name);
  }
#ifdef _WIN32
  EXPECT_EQ(server.connections(), 2u) << "only the two runs whose output failed asked for a token";
#else
  EXPECT_EQ(server.connections(), 3u) << "only the three runs whose output failed asked for a token";
#endif
}

// The sandbox reads its secret file with the same reader, and refuses the
// same files with its own exit status.
TEST(SandboxSecretFile, BadFilesEndAtOnceInLittleMemory) {
  const BadSecretFiles files;
  const std::string prefix = "orlavent-sandbox: não foi possível ler o client_secret de ";
  const struct {
    const char* name;
    std::string file;
    std::string err;
  } cases[] = {
#ifndef _WIN32  // Windows has no such device, and no FIFOs
      {"/dev/zero", "/dev/zero", prefix + "/dev/zero: não é um arquivo comum, um terminal nem um pipe\n"},
      {"a FIFO nobody writes to", files.fifo(), prefix + files.fifo() + ": é um pipe em que ninguém escreve\n"},
#endif
      {"a 1 GiB sparse file", files.sparse(),
       "orlavent-sandbox: a primeira linha de " + files.sparse() +
           " passa de 4 KiB, mais do que o client_secret pode ter; ela não é usada\n"},
      {"a directory", files.folder(), prefix + files.folder() + ": é uma pasta\n"},
  };
  for (const auto& c : cases) {
    // The sandbox writes UTF-8 wherever it runs, in the C runtime's text
    // mode: a line ends in CR LF on Windows.
    CliOutcome outcome = RunCli({.arguments = {"--port", "0", "--client-secret-file", c.file},
                                 .program = ORLAVENT_SANDBOX_PATH,
                                 .bytes_as_they_are = true});
#ifdef _WIN32
    for (std::size_t at; (at = outcome.err.find("\r\n")) != std::string::npos;) outcome.err.erase(at, 1);
#endif
    EXPECT_EQ(outcome.status, 2) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
    EndedAtOnceInLittleMemory(outcome, c.name);
  }
}

// The window's error box, for the same failure, says exactly this.
std::string ErrorBoxSays(const std::function<void()>& action) {
  try {
    action();
  } catch (const orlavent::Error& e) {
    return orlavent::ForTerminal(e).message;
  }
  return "(no failure)";
}

TEST(Cli, FailuresSayWhatTheErrorBoxSaysAndExitByTheirKind) {
  const UnusedPort nobody;
  const std::string nobody_url = "http://127.0.0.1:" + std::to_string(nobody.port()) + "/";
  const struct {
    const char* name;
    ScriptedServer::Reply reply;
    int status;
  } cases[] = {
      {"401 ending in a letter", Answer(HttpReply("", "HTTP/1.0 401 Unauthorized")), 1},
      {"403 ending in a period", Answer(HttpReply("", "HTTP/1.0 403 Acesso negado.")), 1},
      {"accented reason", Answer(HttpReply("", "HTTP/1.0 500 Servi\xe7o indispon\xedvel")), 1},
      {"200 with a Location", Answer(HttpReply(XmlMessage("x"), "HTTP/1.0 200 OK", "Location: /outro\r\n")), 1},
      {"not XML", Answer(HttpReply("isto n\xe3o \xe9 XML")), 2},
      {"XML without the element", Answer(HttpReply("<orlavent><erro>x</erro></orlavent>")), 2},
      {"reset", {ScriptedServer::Reset{}}, 3},
      {"a reply that is not HTTP (an SSH banner)", Answer("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"), 3},
      {"cut off in the body", Answer("HTTP/1.0 200 OK\r\nContent-Length: 90\r\n\r\n<orlavent>"), 3},
      {"413 before the body was read",
       {ScriptedServer::AnswerBeforeTheBody{"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n"}}, 1},
      {"a head past its 64 KiB", Answer(HttpReply(XmlMessage("x"), "HTTP/1.0 200 OK", "X-Big: " + std::string(65 * 1024, 'h') + "\r\n")),
       2},
  };
  for (const auto& c : cases) {
    // One server for both, since messages name the peer.
    ScriptedServer server({c.reply, c.reply});
    const CliOutcome outcome = RunCli({.arguments = {"--base-url", server.base_url(), "chamada", "--origem", "1", "--destino", "2"},
                                       .environment = {"ORLAVENT_ACCESS_TOKEN=tok"}});
    const std::string box = ErrorBoxSays([&] {
      orlavent::PlaceCall(orlavent::testing::ServiceAt(server.base_url()), "tok", "1", "2");
    });
#ifdef _WIN32
    // Wine reports a reset as an orderly close in some runs: when one of the
    // two exchanges met that and the other did not, their words differ.
    constexpr std::string_view kClosed = "A conexão foi encerrada antes do fim da resposta.";
    if ((outcome.err.find(kClosed) == std::string::npos) != (box.find(kClosed) == std::string::npos)) {
      EXPECT_EQ(std::string_view(c.name), "reset") << outcome.err << box;
      EXPECT_EQ(outcome.status, c.status) << c.name;
      continue;
    }
#endif
    EXPECT_EQ(outcome.err, box + "\n") << c.name;
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
  }
  const CliOutcome refused = RunCli({.arguments = {"--base-url", nobody_url, "token", "--client-id", "x"}, .input = "s\n"});
  EXPECT_EQ(refused.err, ErrorBoxSays([&] { orlavent::RequestToken(orlavent::testing::ServiceAt(nobody_url), "x", "s"); }) + "\n");
  EXPECT_EQ(refused.status, 3);
}

TEST(Cli, AServersControlBytesNeverReachTheTerminalRaw) {
  // The reason holds two terminal sequences: ESC ]0;...BEL sets the window's title and ESC [2J
  // clears the screen. Printed as they are, they would let the server act on the user's terminal.
  ScriptedServer server({Answer(HttpReply("", "HTTP/1.0 403 \x1b]0;dono\x07\x1b[2JNegado"))});
  const CliOutcome outcome = RunCli({.arguments = {"--base-url", server.base_url(), "chamada", "--origem", "1", "--destino", "2"},
                                     .environment = {"ORLAVENT_ACCESS_TOKEN=tok"}});
  // Each control byte turns into four visible characters, so ESC becomes \x1B, while the printable
  // rest of the sequence stays. The period is added because the reason ends in a letter.
  EXPECT_EQ(outcome.err, "403 \\x1B]0;dono\\x07\\x1B[2JNegado.\n");
  EXPECT_EQ(outcome.status, 1);
}

// Every byte that would act on a terminal, in every place a reply can put
// it: the message and the -v record on standard error show none of them raw.
TEST(Cli, NoByteAServerSendsReachesStandardErrorRaw) {
  for (const auto& place : orlavent::testing::HostilePlaces()) {
    for (const auto& unshowable : orlavent::testing::UnshowableBytes()) {
      const std::string where = std::string(unshowable.name) + " in the " + place.name;
      ScriptedServer server({Answer(place.reply(unshowable.byte))});
      const CliOutcome outcome =
          RunCli({.arguments = {"-v", "--base-url", server.base_url(), "chamada", "--origem", "1", "--destino", "2"},
                  .environment = {"ORLAVENT_ACCESS_TOKEN=tok"}});
      EXPECT_EQ(outcome.status, 1) << where;
      EXPECT_EQ(outcome.out, "") << where;
      orlavent::testing::ExpectShownSafely(outcome.err, where, unshowable.byte == "\n");
      EXPECT_TRUE(outcome.err.starts_with("503 Falha")) << where << "\n" << outcome.err;
    }
  }
}

#ifndef _WIN32  // a pseudo-terminal is POSIX's
// The service's text on standard output: as it is for a script, shown
// escaped on a terminal. Only what an XML text can carry gets there (a CR
// as a reference, since the parser reads a raw one as a line break).
TEST(Cli, NoByteAServerSendsReachesATerminalRaw) {
  for (const auto& [name, in_xml, shown] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"CR", "&#13;", "\\x0D"}, {"DEL", "\x7F", "\\x7F"}, {"0x81", "\x81", "\\x81"}, {"0x8D", "\x8D", "\\x8D"},
           {"0x8F", "\x8F", "\\x8F"}, {"0x90", "\x90", "\\x90"}, {"0x9D", "\x9D", "\\x9D"}}) {
    ScriptedServer server({Answer(HttpReply(XmlMessage("a" + in_xml + std::string(orlavent::testing::kForged))))});
    const std::string url = server.base_url();
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The bytes as the program writes them, without the terminal's LF to CR LF.
      termios raw{};
      ::tcgetattr(STDOUT_FILENO, &raw);
      raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(STDOUT_FILENO, TCSANOW, &raw);
      const char* argv[] = {API_ORLAVENT_PATH, "--base-url", url.c_str(), "chamada", "--origem", "1", "--destino", "2", nullptr};
      const char* envp[] = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "ORLAVENT_ACCESS_TOKEN=tok", nullptr};
      ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      ::_exit(127);
    }
    const orlavent::testing::OwnedFd owned(terminal);
    std::string output;
    for (;;) {
      pollfd ready{terminal, POLLIN, 0};
      char chunk[4096];
      if (::poll(&ready, 1, 20000) <= 0) break;
      const ssize_t n = ::read(terminal, chunk, sizeof chunk);
      if (n <= 0) break;  // EIO once the program has ended
      output.append(chunk, static_cast<std::size_t>(n));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": " << output;
    EXPECT_EQ(output, "a" + shown + std::string(orlavent::testing::kForged) + "\n") << name;
    orlavent::testing::ExpectShownSafely(output, name);
  }
}
#endif

TEST(Cli, TheSecretAndTheTokenComeFromOneSourceEach) {
  // One server for the token's requests and one for the call's, each
  // answering every request alike, whichever rows a system runs.
  ScriptedServer tokens({Answer(TokenReply("tk"))});
  ScriptedServer calls({Answer(HttpReply(XmlMessage("ok")))});
  const TempFile secret_file("do arquivo\r\nsegunda linha\n");
  const TempFile token_file("token do arquivo\nresto\n");
  const std::string url = tokens.base_url();
  const std::string call_url = calls.base_url();
  const struct {
    const char* name;
    CliRun run;
    std::string body;
  } cases[] = {
      {"secret from input, its first line", {{"--base-url", url, "token", "--client-id", "eu"}, "da entrada\nmais\n"},
       "client_id=eu&client_secret=da+entrada&format=xml&"},
      {"secret from input without a line break", {{"--base-url", url, "token", "--client-id", "eu"}, "s&+"},
       "client_id=eu&client_secret=s%26%2B&format=xml&"},
      {"secret from a file, its first line without CR LF",
       {{"--base-url", url, "token", "--client-id", "eu", "--client-secret-file", secret_file.path()}, "ignorada\n"},
       "client_id=eu&client_secret=do+arquivo&format=xml&"},
#ifndef _WIN32  // no /dev/stdin there
      {"secret from a pipe someone writes to, as <(...) gives it",
       {{"--base-url", url, "token", "--client-id", "eu", "--client-secret-file", "/dev/stdin"}, "do pipe\n"},
       "client_id=eu&client_secret=do+pipe&format=xml&"},
#endif
      {"secret from the variable", {{"--base-url", url, "token", "--client-id", "eu"}, "ignorada\n", {"ORLAVENT_CLIENT_SECRET=da vari\xc3\xa1vel"}},
       "client_id=eu&client_secret=da+vari%E1vel&format=xml&"},
      {"an empty secret, sent as the window sends an empty field", {{"--base-url", url, "token", "--client-id", ""}, ""},
       "client_id=&client_secret=&format=xml&"},
      {"token from a file", {{"--base-url", call_url, "chamada", "--origem", "1", "--destino", "2", "--token-file", token_file.path()}},
       "access_token=token+do+arquivo&origem=1&destino=2&format=xml&"},
      {"token from the variable", {{"--base-url", call_url, "chamada", "--origem", "1", "--destino", "2"}, "", {"ORLAVENT_ACCESS_TOKEN=v"}},
       "access_token=v&origem=1&destino=2&format=xml&"},
  };
  for (const auto& c : cases) {
    const CliOutcome outcome = RunCli(c.run);
    EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.err;
    EXPECT_EQ(outcome.err.find("aviso"), std::string::npos) << c.name << ": " << outcome.err;
    EXPECT_EQ(BodyOf((c.run.arguments[1] == url ? tokens : calls).last_request()), c.body) << c.name;
  }

#ifndef _WIN32  // Windows files have no permission bits
  // A token file others can read is used, and said.
  std::filesystem::permissions(token_file.path(), std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  const CliOutcome readable =
      RunCli({{"--base-url", call_url, "chamada", "--origem", "1", "--destino", "2", "--token-file", token_file.path()}});
  EXPECT_EQ(readable.status, 0);
  EXPECT_EQ(readable.err, "api-orlavent: aviso: outros usuários podem ler o arquivo " + token_file.path() +
                              " (permissões 0604), que guarda o access_token; ele é usado assim mesmo. Para que só você "
                              "o leia: chmod 600 " + token_file.path() + "\n");
#endif
}

#ifndef _WIN32  // a pseudo-terminal is POSIX's; Windows' console is tried by hand under Wine
// On a terminal the secret is asked for and typed without echo, and the
// terminal's echo is back once the program has read it.
TEST(Cli, ASecretTypedOnATerminalIsNotEchoed) {
  ScriptedServer server({Answer(TokenReply("tk"))});
  std::string url = server.base_url();
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const char* argv[] = {API_ORLAVENT_PATH, "--base-url", url.c_str(), "token", "--client-id", "eu", nullptr};
    const char* envp[] = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", nullptr};
    ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  const orlavent::testing::OwnedFd owned(terminal);
  // Reads what the terminal shows until `wanted` is there. Typing before the
  // prompt is shown would race with the program turning echo off (which
  // flushes what was typed), so each step waits for its text, generously.
  std::string shown;
  const auto show_until = [&](std::string_view wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shown.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{terminal, POLLIN, 0};
      char chunk[4096];
      if (::poll(&ready, 1, 1000) <= 0) continue;
      const ssize_t n = ::read(terminal, chunk, sizeof chunk);
      if (n <= 0) break;
      shown.append(chunk, static_cast<std::size_t>(n));
    }
    return shown.find(wanted) != std::string::npos;
  };
  // However the test ends, the child does not outlive it.
  struct Reaped {
    pid_t pid;
    int status = 0;
    bool done = false;
    int Wait() {
      if (!done && ::waitpid(pid, &status, 0) == pid) done = true;
      return status;
    }
    ~Reaped() {
      if (done) return;
      ::kill(pid, SIGKILL);
      Wait();
    }
  } child{pid};
  ASSERT_TRUE(show_until("client_secret: ")) << shown;
  EXPECT_EQ(shown, "client_secret: ");
  termios settings{};
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  EXPECT_FALSE(settings.c_lflag & ECHO);
  const std::string typed = "Segr3do digitado\n";
  ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ASSERT_TRUE(show_until("tk\r\n")) << shown;
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  EXPECT_TRUE(settings.c_lflag & ECHO);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(shown.find("Segr3do"), std::string::npos) << shown;
  EXPECT_EQ(BodyOf(server.last_request()), "client_id=eu&client_secret=Segr3do+digitado&format=xml&");
}
#endif

TEST(Cli, DetailsShowTheMaskedRecordOfSuccessesAndFailures) {
  const std::string secret = "Segr3do-Long0";
  const std::string token = "T0ken-Long0-abc";
  ScriptedServer server({Answer(TokenReply(token)), Answer(HttpReply(XmlMessage("Enviada."))),
                         Answer(HttpReply("", "HTTP/1.0 401 Unauthorized", "X-Eco: " + secret + "\r\n"))});
  const std::string url = server.base_url();

  const CliOutcome got = RunCli({.arguments = {"-v", "--base-url", url, "token", "--client-id", "eu"}, .input = secret + "\n"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, token + "\n");
  EXPECT_NE(got.err.find("---- Requisição ("), std::string::npos) << got.err;
  EXPECT_EQ(RecordField(got.err, "Estimativa"), "");  // only a message has one
  EXPECT_NE(got.err.find("client_id=eu&client_secret=****&format=xml&"), std::string::npos) << got.err;
  EXPECT_NE(got.err.find("HTTP/1.0 200 OK"), std::string::npos) << got.err;
  // The reply's body too, the token issued in it masked as every token is.
  EXPECT_NE(got.err.find("\r\n\r\n<oauth><access_token>****</access_token></oauth>"), std::string::npos) << got.err;
  EXPECT_TRUE(got.err.ends_with("Login realizado com sucesso, seu access_token e:\n")) << got.err;

  const CliOutcome sent = RunCli({.arguments = {"--detalhes", "--base-url", url, "sms", "--de", "1", "--para", "2", "--texto", "oi"},
                                  .environment = {"ORLAVENT_ACCESS_TOKEN=" + token}});
  EXPECT_EQ(sent.status, 0);
  EXPECT_EQ(sent.out, "Enviada.\n");
  EXPECT_NE(sent.err.find("access_token=****&texto=oi&tipo=texto"), std::string::npos) << sent.err;
  EXPECT_NE(sent.err.find("\r\n\r\n" + XmlMessage("Enviada.") + "\n"), std::string::npos) << sent.err;
  EXPECT_EQ(RecordField(sent.err, "Estimativa"), "2 caracteres, 1 SMS (GSM-7)") << sent.err;

  const CliOutcome refused = RunCli({.arguments = {"--base-url", url, "-v", "token", "--client-id", "eu"}, .input = secret + "\n"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("401 Unauthorized.\n\nIn\xc3\xad" "cio:")) << refused.err;
  EXPECT_NE(refused.err.find("X-Eco: ****"), std::string::npos) << refused.err;

  for (const CliOutcome* outcome : {&got, &sent, &refused}) {
    EXPECT_EQ(outcome->err.find(secret), std::string::npos) << outcome->err;
    EXPECT_EQ(outcome->err.find(token), std::string::npos) << outcome->err;
  }
}

TEST(Cli, CountingPrintsTheEstimateAndSendsNothing) {
  ScriptedServer server({Answer(HttpReply(XmlMessage("ok")))});
  const std::string url = server.base_url();
  const struct {
    const char* name;
    std::vector<std::string> arguments;  // after --base-url URL
    std::string input;
    std::string out;
  } cases[] = {
      {"--texto", {"sms", "--contar", "--texto", "Teste da API Orlavent"}, "",
       "Estimativa: 21 caracteres, 1 SMS (GSM-7)\n"},
      {"lines from the input, joined by CR LF", {"sms", "--contar"}, "Olá,\nação às três\n",
       "Estimativa: 18 caracteres, 1 SMS (UCS-2 por causa de \"á\")\n"},
      {"the whole line of a send", {"-v", "sms", "--de", "1", "--para", "2", "--texto", "[€]", "--contar"}, "",
       "Estimativa: 6 caracteres, 1 SMS (GSM-7; \"[\", \"€\" e \"]\" contam como 2)\n"},
      // Nothing to send, nothing to pay; sending it is refused.
      {"an empty text", {"sms", "--contar"}, "\n", "Estimativa: 0 caracteres, 0 SMS (GSM-7)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"--base-url", url};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // No token in the environment: counting needs none.
    const CliOutcome outcome = RunCli({.arguments = arguments, .input = c.input});
    EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.err;
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
  }
#ifdef _WIN32  // a pipe there carries the ANSI code page; an argument carries any character
  const CliOutcome emoji = RunCli({.arguments = {"--base-url", url, "sms", "--contar", "--texto", "oi 😀"}});
#else
  const CliOutcome emoji = RunCli({.arguments = {"--base-url", url, "sms", "--contar"}, .input = "oi 😀\n"});
#endif
  EXPECT_EQ(emoji.status, 64);
  EXPECT_EQ(emoji.out, "");
  EXPECT_NE(emoji.err.find(AsAPipeCarriesIt("😀") + " (U+1F600), linha 1, posição 4"), std::string::npos) << emoji.err;
  EXPECT_EQ(server.connections(), 0u);
}

// A failed message's record shows the estimate too.
TEST(Cli, DetailsOfAFailedMessageShowItsEstimate) {
  ScriptedServer server({Answer(HttpReply("", "HTTP/1.0 401 Unauthorized"))});
  const CliOutcome refused =
      RunCli({.arguments = {"-v", "--base-url", server.base_url(), "voz", "--de", "1", "--para", "2", "--texto", "Bom dia, João"},
              .environment = {"ORLAVENT_ACCESS_TOKEN=t"}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("401 Unauthorized.\n\nIn\xc3\xad" "cio:")) << refused.err;
  EXPECT_EQ(RecordField(refused.err, "Estimativa"), "13 caracteres, 1 SMS (UCS-2 por causa de \"ã\")") << refused.err;
}

TEST(Cli, HttpToAnotherMachineIsWarnedOfOnceAndStillSent) {
  ScriptedServer server({Answer(HttpReply(XmlMessage("ok")))});
  const CliOutcome here = RunCli({.arguments = {"--base-url", server.base_url(), "chamada", "--origem", "1", "--destino", "2"},
                                  .environment = {"ORLAVENT_ACCESS_TOKEN=t"}});
  EXPECT_EQ(here.err, "");
  EXPECT_EQ(server.connections(), 1u);
#ifndef _WIN32  // Windows connects to 0.0.0.0 nowhere
  const std::string port = std::to_string(server.port());
  // Linux takes a connection to 0.0.0.0 to this machine, but the URL does not say so.
  const CliOutcome everywhere = RunCli({.arguments = {"--base-url", "http://0.0.0.0:" + port + "/", "chamada", "--origem", "1", "--destino", "2"},
                                 .environment = {"ORLAVENT_ACCESS_TOKEN=t"}});
  EXPECT_EQ(everywhere.err, "api-orlavent: aviso: http://0.0.0.0:" + port +
                         "/ não é desta máquina e não usa https: o client_secret e o access_token atravessam a "
                         "rede sem cifra\n");
  EXPECT_EQ(everywhere.out, "ok\n");
  EXPECT_EQ(server.connections(), 2u);
#endif
}

#ifndef _WIN32  // Windows writes no core files, and has no /proc
// It holds the secret or the token while it runs.
TEST(Cli, WritesNoCoreDump) {
  constexpr const char* kNoCores = "Max core file size        0                    0 ";
  std::string limits;
  const CliOutcome outcome = RunCli({.arguments = {"token", "--client-id", "x", "--base-url", "http://127.0.0.1:1/"},
                                     .input = "s\n",
                                     .before_input = [&](pid_t pid) {
                                       // Read until the limits are set, as the program waits for its input.
                                       const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                                       while (limits.find(kNoCores) == std::string::npos &&
                                              std::chrono::steady_clock::now() < give_up) {
                                         std::ifstream file("/proc/" + std::to_string(pid) + "/limits");
                                         for (std::string line; std::getline(file, line);) {
                                           if (line.starts_with("Max core file size")) limits = line;
                                         }
                                       }
                                     }});
  EXPECT_EQ(outcome.status, 3);
  EXPECT_NE(limits.find(kNoCores), std::string::npos) << limits;
}
#endif

// Each argument reaches the program as given, whatever a shell or a Windows
// command line would make of it: quotes, backslashes before a quote and at
// the end, blanks, a tab, an empty one.
TEST(Cli, ArgumentsReachTheProgramAsGiven) {
  ScriptedServer server({Answer(HttpReply(XmlMessage("ok")))});
  const CliOutcome outcome =
      RunCli({.arguments = {"--base-url", server.base_url(), "voz", "--de", "", "--para", "a\tb \\\"c\\", "--texto",
                            "C:\\pasta\\ \"com aspas\" \\\\\"fim\\\\"},
              .environment = {"ORLAVENT_ACCESS_TOKEN=t"}});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(BodyOf(server.last_request()),
            "access_token=t&texto=C%3A%5Cpasta%5C+%22com+aspas%22+%5C%5C%22fim%5C%5C&tipo=voz&origem=&destino=a%09b+%5C%22c%5C&"
            "format=xml&");
}

TEST(Cli, HelpAndVersionNameTheUrlInUse) {
  const CliOutcome help = RunCli({.arguments = {"--help"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.ends_with("\nURL do serviço: " ORLAVENT_BASE_URL "\n")) << help.out;
  EXPECT_TRUE(help.out.starts_with("Uso: api-orlavent [opções] AÇÃO")) << help.out;
  const CliOutcome version = RunCli({.arguments = {"--base-url", "https://api.example.com:8443/v2/", "--version"}});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "api-orlavent " ORLAVENT_VERSION "\nURL do serviço: https://api.example.com:8443/v2/\n");
  EXPECT_EQ(RunCli({.arguments = {"--base-url", "ftp://x/", "--version"}}).status, 64);
}

#ifdef _WIN32
// Arguments and variables come to a Windows program in UTF-16: a character
// the ANSI code page cannot hold reaches it whole, and is refused by name,
// where a program reading them in that code page would see "?" and send it.
TEST(CliOnWindows, CharactersOutsideTheAnsiCodePageReachTheProgramWhole) {
  ScriptedServer server({Answer(HttpReply(XmlMessage("ok")))});
  const std::string url = server.base_url();
  const struct {
    const char* name;
    CliRun run;
    std::string place;  // as standard error says it
  } cases[] = {
      {"in --texto", {{"--base-url", url, "voz", "--de", "1", "--para", "2", "--texto", "ação ☃"}, "", {"ORLAVENT_ACCESS_TOKEN=t"}},
       "O campo --texto contém um caractere que não pode ser enviado: ? (U+2603), linha 1, posição 6"},
      {"in --client-id", {{"--base-url", url, "token", "--client-id", "operador☃"}, "s\n"},
       "O campo --client-id contém um caractere que não pode ser enviado: ? (U+2603), linha 1, posição 9"},
      {"in ORLAVENT_ACCESS_TOKEN", {{"--base-url", url, "chamada", "--origem", "1", "--destino", "2"}, "", {"ORLAVENT_ACCESS_TOKEN=tók☃"}},
       "contém um caractere que não pode ser enviado, linha 1, posição 4"},
  };
  for (const auto& c : cases) {
    const CliOutcome outcome = RunCli(c.run);
    EXPECT_EQ(outcome.status, 64) << c.name;
    EXPECT_NE(outcome.err.find(c.place), std::string::npos) << c.name << ": " << outcome.err;
  }
  EXPECT_EQ(server.connections(), 0u);
}

// A pipe carries the ANSI code page both ways, as bytes: no CR added before
// a line break on output, none taken away on input.
TEST(CliOnWindows, APipeCarriesTheAnsiCodePageAsBytes) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the expected bytes are Windows-1252's, the ANSI code page here is " << ::GetACP();
  const CliOutcome count = RunCli({.arguments = {"sms", "--contar"}, .input = "a\xe7\xe3o\n", .bytes_as_they_are = true});
  EXPECT_EQ(count.status, 0) << count.err;
  EXPECT_EQ(count.out, "Estimativa: 4 caracteres, 1 SMS (UCS-2 por causa de \"\xe7\")\n");

  ScriptedServer server({Answer(HttpReply(XmlMessage("ok")))});
  const CliOutcome sent = RunCli({.arguments = {"--base-url", server.base_url(), "sms", "--de", "1", "--para", "2"},
                                  .input = "Ol\xe1\nmeu a\xe7\xfa\x63\x61r\n",
                                  .environment = {"ORLAVENT_ACCESS_TOKEN=t"},
                                  .bytes_as_they_are = true});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out, "ok\n");
  EXPECT_EQ(BodyOf(server.last_request()), "access_token=t&texto=Ol%E1%0D%0Ameu+a%E7%FAcar&tipo=texto&origem=1&destino=2&format=xml&");
}

// Notepad saves UTF-8 and PowerShell 7 pipes it: read as the ANSI code page,
// where every byte is a character, it would be sent garbled ("Ol%C3%A1").
TEST(CliOnWindows, Utf8FromAPipeOrAFileIsReadAsUtf8) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the expected bytes are Windows-1252's, the ANSI code page here is " << ::GetACP();
  const TempFile utf8_secret("seg ação\r\n");
  const TempFile ansi_secret("seg a\xe7\xe3o\r\n");
  const struct {
    const char* name;
    std::vector<std::string> arguments;  // after --base-url URL
    std::string input;
    std::string body;
  } cases[] = {
      {"a message in UTF-8", {"sms", "--de", "1", "--para", "2"}, "Olá\nmeu açúcar\n",
       "access_token=t&texto=Ol%E1%0D%0Ameu+a%E7%FAcar&tipo=texto&origem=1&destino=2&format=xml&"},
      {"a secret in UTF-8", {"token", "--client-id", "eu"}, "seg ação\n", "client_id=eu&client_secret=seg+a%E7%E3o&format=xml&"},
      {"a secret file in UTF-8", {"token", "--client-id", "eu", "--client-secret-file", utf8_secret.path()}, "",
       "client_id=eu&client_secret=seg+a%E7%E3o&format=xml&"},
      {"a secret file in the ANSI code page", {"token", "--client-id", "eu", "--client-secret-file", ansi_secret.path()},
       "", "client_id=eu&client_secret=seg+a%E7%E3o&format=xml&"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({Answer(c.arguments[0] == "token" ? TokenReply("tk") : HttpReply(XmlMessage("ok")))});
    std::vector<std::string> arguments{"--base-url", server.base_url()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CliOutcome outcome = RunCli(
        {.arguments = arguments, .input = c.input, .environment = {"ORLAVENT_ACCESS_TOKEN=t"}, .bytes_as_they_are = true});
    EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.err;
    EXPECT_EQ(BodyOf(server.last_request()), c.body) << c.name;
  }
}
#endif

}  // namespace
