// The exchange, reply reading and the form line side by side with their
// floors and peers, in one run, in a warm process, in paired rounds (see
// bench/paired_rounds.hpp); prints one table per kind with the ratios of the
// rounds: their median and, in brackets, their least and greatest. Every
// exchange, ours, the floor's and libcurl's, runs on a new thread, as the
// window runs each action, and is timed in that thread's CPU time. The first
// exchange and the first read in a fresh process are bench_first_run's.
//   bench_exchange [ROUNDS]                  (default 9)
//   bench_exchange --serve                   serves the 200 B reply until its input closes; prints the port
//   bench_exchange --only WHO PORT COUNT     COUNT exchanges of ours, floor or curl alone (for strace -f -c)
#include <curl/curl.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <pugixml.hpp>

#include "api/error.hpp"
#include "api/exchange.hpp"
#include "api/form_line.hpp"
#include "api/reply_node.hpp"
#include "bench/curl_peer.hpp"
#include "bench/expat_alone.hpp"
#include "bench/loopback_server.hpp"
#include "bench/new_thread.hpp"
#include "bench/paired_rounds.hpp"

namespace {

using orlavent::bench::Contestant;
using orlavent::bench::Framed;
using orlavent::bench::LoopbackServer;
using orlavent::bench::OnNewThread;
using orlavent::bench::Text;
using orlavent::bench::ThreadCpuUs;
using orlavent::bench::XmlOfSize;

constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
// Exchanges a block: enough that a block is a few milliseconds, few enough
// that the contestants of a round see the same load.
constexpr int kExchangesPerBlock = 10;

bool OursExchange(const std::string& base_url) {
  try {
    return !orlavent::ApiPost(orlavent::Service{.base_url = base_url}, "sms/send", orlavent::bench::SmsForm()).empty();
  } catch (const orlavent::Error&) {
    return false;
  }
}

bool CurlExchange(const std::string& base_url) {
  std::string reply;
  return orlavent::bench::CurlPost(base_url + "sms/send", orlavent::bench::SmsForm() + "\r\n", reply) && !reply.empty();
}

bool FloorExchange(std::uint16_t port) {
  static const std::string request = orlavent::PostRequest("127.0.0.1", "/sms/send", orlavent::bench::SmsForm());
  return orlavent::bench::FloorExchange(port, request);
}

// One exchange of `who` on a new thread; false when it failed.
bool ExchangeOnNewThread(const std::string& who, std::uint16_t port, double& cpu_us) {
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port) + "/";
  if (who == "ours") return OnNewThread([&] { return OursExchange(base_url); }, &cpu_us);
  if (who == "curl") return OnNewThread([&] { return CurlExchange(base_url); }, &cpu_us);
  return OnNewThread([&] { return FloorExchange(port); }, &cpu_us);
}

// The CPU time of the exchange's thread, per exchange, over a block.
std::function<double()> ExchangeBlock(std::string who, std::uint16_t port) {
  return [who, port] {
    double cpu_us = 0;
    for (int i = 0; i < kExchangesPerBlock; ++i) {
      if (!ExchangeOnNewThread(who, port, cpu_us)) return -1.0;
    }
    return cpu_us / kExchangesPerBlock;
  };
}

void PrintHeader(const char* title, const std::vector<std::string>& columns, const char* unit) {
  std::printf("\n%s (%s; load average %s)\n\n| case |", title, unit, orlavent::bench::LoadAverage().c_str());
  for (const auto& c : columns) std::printf(" %s |", c.c_str());
  for (std::size_t i = 1; i < columns.size(); ++i) std::printf(" ours/%s |", columns[i].c_str());
  std::printf("\n|---|");
  for (std::size_t i = 0; i < 2 * columns.size() - 1; ++i) std::printf("---|");
  std::printf("\n");
}

void PrintRow(const std::string& name, const orlavent::bench::RowFigures& row) {
  std::printf("| %s |", name.c_str());
  if (row.failed) {
    std::printf(" failed |\n");
    return;
  }
  for (const double t : row.median_us) std::printf(" %.1f |", t);
  for (const auto& ratios : row.ratios) std::printf(" %s |", orlavent::bench::RatioText(ratios).c_str());
  std::printf("\n");
  std::fflush(stdout);
}

void Exchanges(int rounds) {
  const std::vector<std::string> who = {"ours", "floor", "curl"};
  PrintHeader("Exchange on a new thread, accented reply, warm process", who,
              "CPU time of the exchange's thread, us; median of the blocks of 10");
  const struct {
    const char* name;
    std::size_t size;
    const char* framing;
  } rows[] = {
      {"200 B", 200, "content-length"}, {"200 B chunked", 200, "chunked"}, {"200 B close", 200, "close"},
      {"1 KiB", kKiB, "content-length"}, {"1 KiB chunked", kKiB, "chunked"}, {"1 KiB close", kKiB, "close"},
      {"64 KiB", 64 * kKiB, "content-length"}, {"1 MiB", kMiB, "content-length"},
  };
  for (const auto& r : rows) {
    const LoopbackServer server(Framed(XmlOfSize(r.size, Text::kAccented), r.framing));
    std::vector<Contestant> contestants;
    for (const auto& w : who) contestants.push_back({w, ExchangeBlock(w, server.port())});
    PrintRow(r.name, orlavent::bench::PairedRounds(contestants, rounds));
  }
  // What every contestant pays for its thread.
  std::vector<double> thread_us;
  for (int i = 0; i < 100; ++i) {
    double cpu = 0;
    const double start = ThreadCpuUs();
    OnNewThread([] { return 1; }, &cpu);
    thread_us.push_back(ThreadCpuUs() - start + cpu);
  }
  std::printf("\nA new thread alone, started and joined (CPU of both threads, median of 100): %.1f us\n",
              orlavent::bench::Median(thread_us));
}

// `work` repeated `times` in a block; the CPU time of this thread per call.
template <class Work>
std::function<double()> ComputeBlock(int times, Work work) {
  return [times, work] {
    const double start = ThreadCpuUs();
    for (int i = 0; i < times; ++i) {
      if (!work()) return -1.0;
    }
    return (ThreadCpuUs() - start) / times;
  };
}

// So many calls a block that a block of ours takes about 2 ms.
template <class Work>
int CallsPerBlock(Work work) {
  const double start = ThreadCpuUs();
  for (int i = 0; i < 3; ++i) work();
  const double each = (ThreadCpuUs() - start) / 3;
  return std::max(1, static_cast<int>(2000 / std::max(each, 0.01)));
}

void Reads(int rounds) {
  PrintHeader("Reply reading, warm process", {"ours", "expat+handlers", "expat", "byte map", "pugixml"},
              "CPU time, us a read; median of the blocks");
  for (const Text text : {Text::kAscii, Text::kAccented}) {
    for (const std::size_t size : {std::size_t{200}, kKiB, 64 * kKiB, kMiB}) {
      const std::string reply = XmlOfSize(size, text);
      const auto ours = [&reply] {
        try {
          benchmark::DoNotOptimize(orlavent::ReplyNodeText(reply, "//orlavent/msg"));
          return true;
        } catch (const orlavent::Error&) {
          return false;
        }
      };
      const auto pugixml = [&reply] {
        pugi::xml_document document;
        return static_cast<bool>(document.load_buffer(reply.data(), reply.size(),
                                                      pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_latin1));
      };
      const int calls = CallsPerBlock(ours);
      std::vector<Contestant> contestants = {
          {"ours", ComputeBlock(calls, ours)},
          {"expat+handlers", ComputeBlock(calls, [&reply] { return orlavent::bench::ExpatReportsToEmptyHandlers(reply); })},
          {"expat", ComputeBlock(calls, [&reply] { return orlavent::bench::ExpatAloneParses(reply); })},
          {"byte map", ComputeBlock(calls, [&reply] { return orlavent::bench::ExpatParsesWithByteMap(reply); })},
          {"pugixml", ComputeBlock(calls, pugixml)},
      };
      const std::string name = (size == 200 ? std::string("200 B") : size == kKiB ? "1 KiB" : size == kMiB ? "1 MiB" : "64 KiB") +
                               (text == Text::kAscii ? " ASCII" : " accented");
      PrintRow(name, orlavent::bench::PairedRounds(contestants, rounds));
    }
  }
}

// 1 MiB of text: plain words, or mostly bytes that must be escaped.
std::string FormText(bool escapes) {
  const std::string piece = escapes ? "a\xE7\xE3o: 100% & +55 (11)\r\n" : "Mensagem enviada ";
  std::string text;
  while (text.size() < kMiB) text += piece;
  return text.substr(0, kMiB);
}

void FormLines(int rounds) {
  PrintHeader("Form line of 1 MiB", {"ours", "copy"}, "CPU time, us; no goal");
  for (const bool escapes : {false, true}) {
    const std::string text = FormText(escapes);
    std::vector<Contestant> contestants = {
        {"ours", ComputeBlock(1, [&text] { benchmark::DoNotOptimize(orlavent::FormLine({{"texto", text}})); return true; })},
        {"copy", ComputeBlock(1, [&text] { std::string copy(text); benchmark::DoNotOptimize(copy); return true; })},
    };
    PrintRow(escapes ? "mostly escapes" : "plain words", orlavent::bench::PairedRounds(contestants, rounds));
  }
}

// The 200 B reply served until standard input closes, for a count of the
// exchanges' system calls that leaves the server's out.
int Serve() {
  const LoopbackServer server(Framed(XmlOfSize(200, Text::kAccented), "content-length"));
  std::printf("%u\n", server.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

int Only(const std::string& who, std::uint16_t port, int count) {
  double cpu_us = 0;
  for (int i = 0; i < count; ++i) {
    if (!ExchangeOnNewThread(who, port, cpu_us)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int status = 0;
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) {
    status = Serve();
  } else if (argc == 5 && std::strcmp(argv[1], "--only") == 0) {
    status = Only(argv[2], static_cast<std::uint16_t>(std::stoul(argv[3])), std::atoi(argv[4]));
  } else {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::printf("Paired rounds: %d a row, each contestant's block in rotation; ratios: median (least-greatest)\n", rounds);
    Exchanges(rounds);
    Reads(rounds);
    FormLines(rounds);
    std::printf("\nLoad average at the end: %s\n", orlavent::bench::LoadAverage().c_str());
  }
  curl_global_cleanup();
  return status;
}
