// One exchange with the address space bounded: the process may map no more
// than it had mapped at its start plus the given number of bytes.
//   api_reply_under_limit EXTRA_BYTES BASE_URL
// Prints "body N" (its size) and exits 0, or prints the message and exits 1.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <exception>
#include <string>

#include "api/error.hpp"
#include "api/exchange.hpp"

namespace {

// The size of the address space now, from /proc/self/statm (in pages).
unsigned long long MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  return pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s EXTRA_BYTES BASE_URL\n", argv[0]);
    return 2;
  }
  const orlavent::Service service{.base_url = argv[2]};
  const rlimit limit{.rlim_cur = MappedBytes() + std::strtoull(argv[1], nullptr, 10), .rlim_max = RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) {
    std::perror("setrlimit");
    return 2;
  }
  try {
    const std::string body = orlavent::ApiPost(service, "p", "f");
    std::printf("body %zu\n", body.size());
    return 0;
  } catch (const std::exception& e) {  // an Error, or memory that ran out outside the reading
    std::printf("%s\n", e.what());
    return 1;
  }
}
