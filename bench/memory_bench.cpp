// One exchange per process, as an operator's click is (a cold heap): its time
// and its peak resident memory beside a tight floor's, for each body size
// and framing; memory is the growth of the peak over what was resident
// before the exchange, divided by the body's size. The servers live in this process; each measurement is a
// fresh child that does one exchange and nothing else.
//   bench_memory [RUNS]   (default 9; medians)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/exchange.hpp"
#include "api/form_line.hpp"
#include "bench/child_process.hpp"
#include "bench/loopback_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kForm = orlavent::FormLine({{"access_token", "0123456789abcdef0123456789abcdef"},
                                              {"texto", "Teste da API Orlavent"},
                                              {"tipo", "texto"},
                                              {"origem", "1130000000"},
                                              {"destino", "21999990000"}});

int Child(const std::string& who, const std::string& port, const std::string& small_port) {
  // One small exchange first, so that the code the exchange runs is in
  // memory, as it is by an operator's click once the window is up; the heap
  // has held nothing large yet.
  const bool warm = who == "ours" ? !orlavent::ApiPost(orlavent::Service{.base_url = "http://127.0.0.1:" + small_port + "/"},
                                                       "sms/send", kForm)
                                         .empty()
                                  : orlavent::bench::FloorExchange(static_cast<std::uint16_t>(std::stoul(small_port)),
                                                                    orlavent::PostRequest("127.0.0.1", "/sms/send", kForm));
  if (!warm) return 1;
  orlavent::bench::ResetPeakResident();
  const long before = orlavent::bench::PeakResidentKiB();
  const auto start = Clock::now();
  if (who == "ours") {
    const std::string body = orlavent::ApiPost(orlavent::Service{.base_url = "http://127.0.0.1:" + port + "/"},
                                               "sms/send", kForm);
    if (body.empty()) return 1;
  } else if (!orlavent::bench::FloorExchange(static_cast<std::uint16_t>(std::stoul(port)),
                                             orlavent::PostRequest("127.0.0.1", "/sms/send", kForm))) {
    return 1;
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  std::printf("%.1f %ld\n", us, orlavent::bench::PeakResidentKiB() - before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2], argv[3], argv[4]);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;

  std::printf(
      "| reply | framing | ours (us) | floor (us) | ours/floor | ours: memory / body | floor: memory / body |\n"
      "|---|---|---|---|---|---|---|\n");
  const struct {
    const char* name;
    std::size_t size;
  } sizes[] = {{"200 B", 200}, {"1 MiB", 1 << 20}, {"16 MiB", 16 << 20}};
  const orlavent::bench::LoopbackServer small(orlavent::bench::Framed(orlavent::bench::XmlOfSize(200), "content-length"));
  for (const auto& size : sizes) {
    for (const char* framing : {"content-length", "chunked", "close"}) {
      const orlavent::bench::LoopbackServer server(
          orlavent::bench::Framed(orlavent::bench::XmlOfSize(size.size), framing));
      std::vector<double> time[2], memory[2];
      bool failed = false;
      for (int run = 0; run < runs && !failed; ++run) {
        for (int who = 0; who < 2; ++who) {
          const auto output = orlavent::bench::OutputIfSucceeded(
              {"/proc/self/exe", "--child", who == 0 ? "ours" : "floor", std::to_string(server.port()),
               std::to_string(small.port())});
          double us = 0;
          long kib = 0;
          if (!output || std::sscanf(output->c_str(), "%lf %ld", &us, &kib) != 2) {
            failed = true;
            break;
          }
          time[who].push_back(us);
          memory[who].push_back(static_cast<double>(kib) * 1024.0 / static_cast<double>(size.size));
        }
      }
      if (failed) {
        std::printf("| %s | %s | failed | | | | |\n", size.name, framing);
        continue;
      }
      const double ours = orlavent::bench::Median(time[0]), floor = orlavent::bench::Median(time[1]);
      std::printf("| %s | %s | %.0f | %.0f | %.2f | %.2f | %.2f |\n", size.name, framing, ours, floor, ours / floor,
                  orlavent::bench::Median(memory[0]), orlavent::bench::Median(memory[1]));
      std::fflush(stdout);
      if (size.size < (1 << 20)) break;  // one framing is enough for the small one
    }
  }
  return 0;
}
