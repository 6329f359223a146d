// Peak resident memory of one whole action (exchange and reply reading) on a
// reply whose one <msg> holds SIZE MiB of ASCII text, over the idle figure of
// the same process. The servers live in this process; each measurement runs
// in a fresh child process that holds nothing else.
//   bench_memory [MiB...]      (default 16)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/actions.hpp"
#include "bench/child_process.hpp"
#include "bench/loopback_server.hpp"

namespace {

// The child: one small action so that code and allocator are warm, the idle
// figure, then the large action and its figure.
int Child(const char* small_url, const char* large_url) {
  orlavent::SendSms(orlavent::Service{.base_url = small_url}, "t", "x", "1", "2");
  const long idle = orlavent::bench::PeakResidentKiB();
  orlavent::SendSms(orlavent::Service{.base_url = large_url}, "t", "x", "1", "2");
  std::printf("%ld %ld\n", idle, orlavent::bench::PeakResidentKiB());
  return 0;
}

std::pair<long, long> Measure(const std::string& small_url, const std::string& large_url) {
  long idle = -1, peak = -1;
  std::sscanf(orlavent::bench::OutputOf({"/proc/self/exe", "--child", small_url, large_url}).c_str(), "%ld %ld", &idle,
              &peak);
  return {idle, peak};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2], argv[3]);

  std::printf("| reply | framing | idle (MiB) | after the action (MiB) | growth / body |\n|---|---|---|---|---|\n");
  for (int i = 1; i < argc || i == 1; ++i) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[i], nullptr, 10) : 16;
    const std::size_t body = mib << 20;
    for (const char* framing : {"content-length", "chunked", "close"}) {
      const orlavent::bench::LoopbackServer small(orlavent::bench::Framed(orlavent::bench::XmlOfSize(200), framing));
      const orlavent::bench::LoopbackServer large(orlavent::bench::Framed(orlavent::bench::XmlOfSize(body), framing));
      const auto [idle, peak] = Measure(small.base_url(), large.base_url());
      std::printf("| %zu MiB | %s | %.1f | %.1f | %.2f |\n", mib, framing, idle / 1024.0, peak / 1024.0,
                  static_cast<double>(peak - idle) * 1024.0 / static_cast<double>(body));
      std::fflush(stdout);
    }
  }
  return 0;
}
