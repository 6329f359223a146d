// Checks the base URL the build is given by the client's own rule. The URL is
// the content of the file the one argument names (an argument written by
// CMake could not carry every character a URL may hold); the problem goes to
// standard output with exit status 1, a sound URL gives 0.
#include <cstdio>
#include <string>

#include "api/url_check.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 2;
  // One byte past the bound is enough for the rule to refuse it.
  std::string url(orlavent::kUrlBound + 1, '\0');
  url.resize(std::fread(url.data(), 1, url.size(), file));
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return 2;
  if (const auto problem = orlavent::BaseUrlProblem(url)) {
    std::fputs(problem->c_str(), stdout);
    return 1;
  }
  return 0;
}
