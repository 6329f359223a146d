/*
 * Holds three judges of a base URL to one verdict: a CMake configure, the client's own functions
 * called in process, and the command line run as a child process. A single table of URLs drives
 * the comparison. BuildVerdicts hands the URLs over in numbered files, configures once for the
 * whole table and reads numbered verdicts back, so results are matched to rows by index alone. Two
 * smaller tests then call the in-process functions directly, for control bytes and for which URLs
 * count as sent in the clear.
 */
#include "cli/base_url.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/error.hpp"
#include "api/url.hpp"
#include "api/url_check.hpp"
#include "tests/cli/cli_process.hpp"

namespace {

using orlavent::testing::CliOutcome;
using orlavent::testing::RunCli;

#ifndef _WIN32  // the build's check runs where the build does, not under Windows
// The build's verdict on each URL, from one configure of a small project
// that runs the build's own check: "" for a sound URL, else its problem.
std::vector<std::string> BuildVerdicts(const std::vector<std::string>& urls) {
  // A writable array, since mkdtemp replaces the six X's in place; the name is final only after
  // the call.
  char folder_name[] = "/tmp/orlavent-base-url-XXXXXX";
  if (::mkdtemp(folder_name) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string folder = folder_name;
  // Clears the folder on return and on a throw alike. When the configure fails, its log is copied
  // into the exception's text before unwinding reaches this destructor.
  struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove_all(path); }
  } removed{folder};
  // Passing the URLs in files keeps their spaces, quotes and "#" away from the shell's and CMake's
  // quoting. Each temporary stream closes at the end of its statement, so every file is complete
  // before the configure starts.
  for (std::size_t i = 0; i < urls.size(); ++i) std::ofstream(folder + "/url-" + std::to_string(i), std::ios::binary) << urls[i];
  const std::string command = std::string("'") + CMAKE_COMMAND + "' -S '" + SOURCE_DIR +
                              "/tests/cmake/base_url_check' -B '" + folder + "/build' -G Ninja '-DDIR=" + folder +
                              "' -DCOUNT=" + std::to_string(urls.size()) + " >'" + folder + "/log' 2>&1";
  const int status = std::system(command.c_str());
  // On POSIX, system() returns a wait status rather than an exit code, so WEXITSTATUS means
  // something only once WIFEXITED holds.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream log(folder + "/log");
    throw std::runtime_error("the configure failed: " + std::string(std::istreambuf_iterator<char>(log), {}));
  }
  std::vector<std::string> verdicts;
  // Verdicts are compared whole later on, so a file must hold exactly the problem's text: even a
  // trailing newline would count as a difference.
  for (std::size_t i = 0; i < urls.size(); ++i) {
    std::ifstream file(folder + "/verdict-" + std::to_string(i), std::ios::binary);
    verdicts.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return verdicts;
}
#endif

TEST(BaseUrl, TheBuildTheCommandLineAndTheClientAgree) {
  const std::string a_2048 = "http://h/" + std::string(2048 - 10, 'a') + "/";
  const std::string a_3000 = "http://127.0.0.1:9/" + std::string(3000, 'a') + "/";
  const std::string a_30000 = "http://127.0.0.1:9/" + std::string(30000, 'a') + "/";
  const std::string no_slash = "a URL deve terminar com \"/\", por exemplo https://api.example.com/ ou http://127.0.0.1:8787/";
  const std::string bad_host = "o nome do servidor está ausente ou é inválido (letras, algarismos, \"-\" e \".\", ou "
                               "um endereço IPv6 entre colchetes)";
  const std::string bad_port = "a porta deve ser um número de 1 a 65535";
  // The two verdicts part only in the rows lacking the final "/": a problem as a base URL, yet
  // parsed as a request URL.
  const struct {
    std::string url;
    std::string problem;     // as a base URL; "" for a sound one
    bool request_url_ok;     // ParseUrl, which needs no final "/"
  } cases[] = {
      {"http://127.0.0.1:8787/", "", true},
      {"http://api.example.com/v1/", "", true},
      {"https://api.example.com:8443/orlavent/", "", true},
      {"https://[::1]:8443/", "", true},
      {"http://[2001:db8::1]/", "", true},
      {"http://[::ffff:192.0.2.1]/", "", true},
      {"http://[1:2:3:4:5:6:7:8]/", "", true},
      {"https://localhost/", "", true},
      {"http://a-b.c/", "", true},
      {"http://h:65535/", "", true},
      {"HTTPS://h/", "", true},
      {"http://h/?q=1/", "", true},
      {a_2048, "", true},
      {"https://api.example.com", no_slash, true},
      {"https://api.example.com/v1", no_slash, true},
      {"https://localhost/x", no_slash, true},
      {"http://a_b:8787/", bad_host, false},
      {"http://[zz]/", bad_host, false},
      {"http://-x-/", bad_host, false},
      {"http://h-/", bad_host, false},
      {"http://a..b/", bad_host, false},
      {"https:///", bad_host, false},
      {"http://[::1/", bad_host, false},
      {"http://[1:2:3:4:5:6:7:8:9]/", bad_host, false},
      {"http://[1::2::3]/", bad_host, false},
      {"http://[::1%eth0]/", bad_host, false},
      {"https://a b/", bad_host, false},
      {"https://api.example.com:0/", bad_port, false},
      {"https://api.example.com:65536/", bad_port, false},
      {"http://h:/", bad_port, false},
      {"http://h:99999999999999999999999/", bad_port, false},
      {"http://h:8a/", bad_port, false},
      {"https://user@api.example.com/", "a URL não pode ter usuário nem senha (antes de \"@\")", false},
      {"https://api.example.com/a b/", "o caminho da URL não pode ter espaços, caracteres de controle, '\"' nem \"#\"", false},
      {"https://h/#x/", "o caminho da URL não pode ter espaços, caracteres de controle, '\"' nem \"#\"", false},
      {"ftp://api.example.com/", "a URL deve começar com http:// ou https://, por exemplo https://api.example.com/ ou "
                                 "http://127.0.0.1:8787/", false},
      {a_3000, "a URL passa de 2048 caracteres", false},
      {a_30000, "a URL passa de 2048 caracteres", false},
  };
  std::vector<std::string> urls;
  for (const auto& c : cases) urls.push_back(c.url);
#ifndef _WIN32
  const std::vector<std::string> build = BuildVerdicts(urls);
  ASSERT_EQ(build.size(), urls.size());
#endif
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const auto& c = cases[i];
    // Cut to 60 characters so that a failure on the 30020-character URL stays readable.
    const std::string name = c.url.substr(0, 60);
#ifndef _WIN32
    EXPECT_EQ(build[i], c.problem) << name;
#endif
    EXPECT_EQ(orlavent::BaseUrlProblem(c.url).value_or(""), c.problem) << name;
    // ParseUrl refuses by throwing orlavent::Error; an exception of another type is not taken for
    // a refusal and fails the test.
    bool parsed = true;
    try {
      orlavent::ParseUrl(c.url);
    } catch (const orlavent::Error&) {
      parsed = false;
    }
    EXPECT_EQ(parsed, c.request_url_ok) << name;
    // Even a run that only asks for the version must refuse a bad URL, with status 64.
    const CliOutcome run = RunCli({.arguments = {"--base-url", c.url, "--version"}});
    EXPECT_EQ(run.status, c.problem.empty() ? 0 : 64) << name;
    if (!c.problem.empty()) {
      const std::string shown = c.url.size() > orlavent::kUrlBound ? "" : " \"" + c.url + "\"";
      EXPECT_EQ(run.err, "api-orlavent: --base-url" + shown + " não serve: " + c.problem +
                             "\nUse \"api-orlavent --help\" para ver as ações e as opções.\n")
          << name;
    }
  }
}

// Control bytes cannot reach the build's check through a CMake list; the
// client refuses them all the same, so a request line can carry none.
TEST(BaseUrl, RefusesControlBytesAnywhere) {
  for (const std::string& url : {std::string("http://h/a\rb/"), std::string("http://h/a\nb/"),
                                std::string("http://h/a\x01/"), std::string("http://h/a\x7f/"),
                                std::string("http://h\t/"), std::string("http://h/\0/", 11), std::string()}) {
    EXPECT_TRUE(orlavent::BaseUrlProblem(url).has_value()) << url;
  }
}

TEST(BaseUrl, OnlyHttpToAnotherMachineCrossesTheNetworkInTheClear) {
  const struct {
    const char* url;
    bool in_the_clear;
  } cases[] = {
      {"http://127.0.0.1:8787/", false}, {"http://127.1.2.3/", false},  {"http://[::1]:80/", false},
      {"http://localhost/", false},      {"http://LocalHost/", false},  {"http://a.localhost/", false},
      {"http://10.0.0.1/", true},        {"http://0.0.0.0/", true},     {"http://api.example.com/", true},
      {"http://localhost.example.com/", true}, {"http://128.0.0.1/", true}, {"http://[::2]/", true},
      {"https://api.example.com/", false}, {"https://10.0.0.1:8443/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(orlavent::cli::CrossesTheNetworkInTheClear(c.url), c.in_the_clear) << c.url;
}

}  // namespace
