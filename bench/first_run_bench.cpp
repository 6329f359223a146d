// The first exchange and the first read in a fresh process, as an operator's
// first click is: nothing of the exchange or of the parser has run yet, the
// heap has held nothing large. Each figure is a child process that does the
// one thing measured and nothing else; the servers live in this process.
//   bench_first_run [RUNS]   (default 9; medians, the contestants interleaved)
//
// An exchange runs on a new thread, as the window runs it, for ours, the
// floor and libcurl; its wall time and the growth of the peak resident size
// over what was resident before it. A read is ReplyNodeText or Expat alone
// on a reply already in memory, timed in the thread's CPU time.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/exchange.hpp"
#include "api/reply_node.hpp"
#include "bench/child_process.hpp"
#include "bench/curl_peer.hpp"
#include "bench/expat_alone.hpp"
#include "bench/loopback_server.hpp"
#include "bench/new_thread.hpp"
#include "bench/paired_rounds.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orlavent::bench::OnNewThread;
using orlavent::bench::Text;

bool Exchange(const std::string& who, std::uint16_t port, double& cpu_us) {
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port) + "/";
  if (who == "ours") {
    return OnNewThread(
        [&] {
          try {
            return !orlavent::ApiPost(orlavent::Service{.base_url = base_url}, "sms/send", orlavent::bench::SmsForm()).empty();
          } catch (const orlavent::Error&) {
            return false;
          }
        },
        &cpu_us);
  }
  if (who == "curl") {
    return OnNewThread(
        [&] {
          std::string reply;
          return orlavent::bench::CurlPost(base_url + "sms/send", orlavent::bench::SmsForm() + "\r\n", reply) &&
                 !reply.empty();
        },
        &cpu_us);
  }
  return OnNewThread(
      [&] {
        return orlavent::bench::FloorExchange(port,
                                              orlavent::PostRequest("127.0.0.1", "/sms/send", orlavent::bench::SmsForm()));
      },
      &cpu_us);
}

int ExchangeChild(const std::string& who, const std::string& port) {
  // What a program using libcurl does once at its start.
  if (who == "curl") curl_global_init(CURL_GLOBAL_DEFAULT);
  orlavent::bench::ResetPeakResident();
  const long before = orlavent::bench::PeakResidentKiB();
  const auto start = Clock::now();
  double cpu_us = 0;
  if (!Exchange(who, static_cast<std::uint16_t>(std::stoul(port)), cpu_us)) return 1;
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  std::printf("%.1f %.1f %ld\n", us, cpu_us, orlavent::bench::PeakResidentKiB() - before);
  return 0;
}

int ReadChild(const std::string& who, std::size_t size, Text text) {
  const std::string reply = orlavent::bench::XmlOfSize(size, text);
  const double start = orlavent::bench::ThreadCpuUs();
  bool ok = false;
  if (who == "ours") {
    try {
      ok = !orlavent::ReplyNodeText(reply, "//orlavent/msg").empty();
    } catch (const orlavent::Error&) {
    }
  } else {
    ok = orlavent::bench::ExpatReportsToEmptyHandlers(reply);
  }
  const double us = orlavent::bench::ThreadCpuUs() - start;
  if (!ok) return 1;
  std::printf("%.1f\n", us);
  return 0;
}

struct Figures {
  std::vector<double> time, cpu, memory;
};

// One child's figures (a time, or a time, a CPU time and memory); false for
// a failed child, which fails the row.
bool RunChild(std::vector<std::string> argv, Figures& figures) {
  const auto output = orlavent::bench::OutputIfSucceeded(std::move(argv));
  double us = 0, cpu_us = 0;
  long kib = 0;
  const int got = output ? std::sscanf(output->c_str(), "%lf %lf %ld", &us, &cpu_us, &kib) : 0;
  if (got < 1) return false;
  figures.time.push_back(us);
  figures.cpu.push_back(cpu_us);
  figures.memory.push_back(static_cast<double>(kib) / 1024.0);
  return true;
}

constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
const struct {
  const char* name;
  std::size_t size;
} kSizes[] = {{"200 B", 200}, {"1 KiB", kKiB}, {"64 KiB", 64 * kKiB}, {"1 MiB", kMiB}};

void Exchanges(int runs) {
  const char* const who[] = {"ours", "floor", "curl"};
  std::printf(
      "First exchange on a new thread, accented reply (wall us; the CPU time of the exchange's thread, us; peak "
      "resident growth, MiB; ratios paired by run: median (least-greatest); load average %s)\n\n"
      "| reply | framing | ours | floor | curl | ours/floor | ours/curl | CPU: ours | floor | curl | ours/floor | ours/curl "
      "| peak: ours (MiB, median (most)) | floor | curl |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n",
      orlavent::bench::LoadAverage().c_str());
  for (const auto& size : kSizes) {
    for (const char* framing : {"content-length", "chunked", "close"}) {
      // Every framing where the body's storage shows, at the bound.
      if (size.size != kMiB && std::string(framing) != "content-length") continue;
      const orlavent::bench::LoopbackServer server(
          orlavent::bench::Framed(orlavent::bench::XmlOfSize(size.size, Text::kAccented), framing));
      Figures figures[3];
      bool failed = false;
      // Each run starts with the next contestant; its three children are
      // one round, and each ratio is taken within a round.
      for (int run = 0; run < runs && !failed; ++run) {
        for (int k = 0; k < 3 && !failed; ++k) {
          const int i = (run + k) % 3;
          failed = !RunChild({"/proc/self/exe", "--exchange", who[i], std::to_string(server.port())}, figures[i]);
        }
      }
      if (failed) {
        std::printf("| %s | %s | failed | | | | | | | | | | | | |\n", size.name, framing);
        continue;
      }
      const auto ratios = [&](const std::vector<double>& ours, const std::vector<double>& peer) {
        std::vector<double> r;
        for (std::size_t i = 0; i < ours.size(); ++i) r.push_back(ours[i] / peer[i]);
        return orlavent::bench::RatioText(r);
      };
      double time[3], cpu[3], memory[3], most_memory[3];
      for (int i = 0; i < 3; ++i) {
        time[i] = orlavent::bench::Median(figures[i].time);
        cpu[i] = orlavent::bench::Median(figures[i].cpu);
        memory[i] = orlavent::bench::Median(figures[i].memory);
        most_memory[i] = *std::max_element(figures[i].memory.begin(), figures[i].memory.end());
      }
      std::printf("| %s | %s | %.0f | %.0f | %.0f | %s | %s | %.0f | %.0f | %.0f | %s | %s | %.2f (%.2f) | %.2f | %.2f |\n",
                  size.name, framing, time[0], time[1], time[2], ratios(figures[0].time, figures[1].time).c_str(),
                  ratios(figures[0].time, figures[2].time).c_str(), cpu[0], cpu[1], cpu[2],
                  ratios(figures[0].cpu, figures[1].cpu).c_str(), ratios(figures[0].cpu, figures[2].cpu).c_str(),
                  memory[0], most_memory[0], memory[1], memory[2]);
      std::fflush(stdout);
    }
  }
}

void Reads(int runs) {
  std::printf(
      "\nFirst read in a fresh process (CPU us; ratios paired by run; load average %s)\n\n| reply | ours | expat+handlers | "
      "ours/expat+handlers |\n|---|---|---|---|\n",
      orlavent::bench::LoadAverage().c_str());
  for (const Text text : {Text::kAscii, Text::kAccented}) {
    for (const auto& size : kSizes) {
      const std::string kind = text == Text::kAscii ? "ascii" : "accented";
      Figures figures[2];
      bool failed = false;
      for (int run = 0; run < runs && !failed; ++run) {
        for (const int k : {0, 1}) {
          const int i = (run + k) % 2;
          failed = failed || !RunChild({"/proc/self/exe", "--read", i == 0 ? "ours" : "expat+handlers",
                                        std::to_string(size.size), kind},
                                       figures[i]);
        }
      }
      const std::string row = std::string(size.name) + (text == Text::kAscii ? " ASCII" : " accented");
      if (failed) {
        std::printf("| %s | failed | | |\n", row.c_str());
        continue;
      }
      std::vector<double> ratios;
      for (std::size_t i = 0; i < figures[0].time.size(); ++i) ratios.push_back(figures[0].time[i] / figures[1].time[i]);
      std::printf("| %s | %.1f | %.1f | %s |\n", row.c_str(), orlavent::bench::Median(figures[0].time),
                  orlavent::bench::Median(figures[1].time), orlavent::bench::RatioText(ratios).c_str());
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--exchange") == 0) return ExchangeChild(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "--read") == 0) {
    return ReadChild(argv[2], std::stoul(argv[3]), std::strcmp(argv[4], "ascii") == 0 ? Text::kAscii : Text::kAccented);
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  Exchanges(runs);
  Reads(runs);
  return 0;
}
