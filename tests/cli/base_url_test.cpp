/*
 * Holds the command line's rules for a base URL to those of the build and to fixed answers. Each
 * sample goes both to BaseUrlProblem and to the build's CMake script, run through the shell, and
 * the two must agree; a second table fixes which URLs count as crossing the network unencrypted.
 */
#include "cli/base_url.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// The build refuses a base URL by this script; the command line must refuse
// exactly the same ones.
bool BuildAccepts(const std::string& url) {
  // The URL stands in single quotes, so samples may hold spaces, "#" or "?", but not a single
  // quote.
  const std::string command = std::string("'") + CMAKE_COMMAND + "' -DSOURCE_DIR='" + SOURCE_DIR + "' '-DURL=" + url +
                              "' -P '" + SOURCE_DIR + "/tests/cmake/base_url_check.cmake' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // Only a normal exit with status 0 counts as accepted.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(BaseUrl, RefusesWhatTheBuildRefusesAndNothingElse) {
  const char* urls[] = {
      "http://127.0.0.1:8787/", "http://api.example.com/v1/", "https://api.example.com/", "https://[::1]:8443/",
      "https://api.example.com:8443/orlavent/", "http://a-b.c/", "https://localhost/", "http://h:65535/",
      "https://api.example.com", "https://api.example.com/v1", "https:///", "https://api.example.com:0/",
      "https://api.example.com:65536/", "http://h:123456/", "https://user@api.example.com/", "https://a b/",
      "https://api.example.com/a b/", "https://h/#x/", "ftp://api.example.com/", "HTTP://h/", "http://-h/",
      "http://h-/", "http://h:/", "http://h/?q=1/", "", "http://[::1/",
  };
  for (const std::string url : urls) {
    const auto problem = orlavent::cli::BaseUrlProblem(url);
    // An accepted URL has no problem text, so an empty result must go with a script that succeeds.
    EXPECT_EQ(!problem, BuildAccepts(url)) << url << ": " << problem.value_or("accepted");
  }
  EXPECT_EQ(orlavent::cli::BaseUrlProblem("https://api.example.com"),
            "a URL deve terminar com \"/\", por exemplo https://api.example.com/ ou http://127.0.0.1:8787/");
  EXPECT_EQ(orlavent::cli::BaseUrlProblem("http://h:0/"), "a porta deve ser um número de 1 a 65535");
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
