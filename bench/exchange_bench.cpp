// The exchange, reply reading and the form line side by side with their
// floors and peers, in one run, in a warm process; prints one table per kind
// with the ratios. Every exchange, ours, the floor's and libcurl's, runs on a
// new thread, as the window runs each action. The first exchange and the
// first read in a fresh process are bench_first_run's.
//   bench_exchange [Google Benchmark flags]
#include <curl/curl.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
#include "bench/table_run.hpp"

namespace {

using orlavent::bench::Framed;
using orlavent::bench::LoopbackServer;
using orlavent::bench::OnNewThread;
using orlavent::bench::Text;
using orlavent::bench::XmlOfSize;

// One server per reply shape, made once and kept for the whole run.
LoopbackServer& ServerFor(std::size_t body_size, const std::string& framing) {
  static std::map<std::pair<std::size_t, std::string>, std::unique_ptr<LoopbackServer>> servers;
  auto& server = servers[{body_size, framing}];
  if (!server) server = std::make_unique<LoopbackServer>(Framed(XmlOfSize(body_size, Text::kAccented), framing));
  return *server;
}

// The exchange thread's own CPU time beside the wall time: the figure that a
// loaded machine disturbs least.
void Finish(benchmark::State& state, std::size_t size, double cpu_us) {
  state.counters["thread_cpu_us"] = benchmark::Counter(cpu_us, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void Ours(benchmark::State& state, std::size_t size, std::string framing) {
  const orlavent::Service service{.base_url = ServerFor(size, framing).base_url()};
  double cpu_us = 0;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(
          OnNewThread([&] { return orlavent::ApiPost(service, "sms/send", orlavent::bench::SmsForm()); }, &cpu_us));
    } catch (const orlavent::Error&) {
      return state.SkipWithError("exchange failed");
    }
  }
  Finish(state, size, cpu_us);
}

// The same request, built once, through the bare socket floor: no parsing,
// and a buffer made once for the whole run.
void Floor(benchmark::State& state, std::size_t size, std::string framing) {
  LoopbackServer& server = ServerFor(size, framing);
  const std::string request = orlavent::PostRequest("127.0.0.1", "/sms/send", orlavent::bench::SmsForm());
  static const std::unique_ptr<char[]> buffer = orlavent::bench::FloorBuffer();
  double cpu_us = 0;
  for (auto _ : state) {
    const auto exchange = [&] {
      return orlavent::bench::FloorExchange(server.port(), request, {buffer.get(), orlavent::bench::kFloorRoom});
    };
    if (!OnNewThread(exchange, &cpu_us)) {
      return state.SkipWithError("floor exchange failed");
    }
  }
  Finish(state, size, cpu_us);
}

void Curl(benchmark::State& state, std::size_t size, std::string framing) {
  const std::string url = ServerFor(size, framing).base_url() + "sms/send";
  const std::string body = orlavent::bench::SmsForm() + "\r\n";
  double cpu_us = 0;
  for (auto _ : state) {
    const std::string reply = OnNewThread(
        [&] {
          std::string got;
          return orlavent::bench::CurlPost(url, body, got) ? got : std::string();
        },
        &cpu_us);
    if (reply.empty()) return state.SkipWithError("curl failed");
    benchmark::DoNotOptimize(reply);
  }
  Finish(state, size, cpu_us);
}

// What the new thread alone costs every contestant.
void ThreadAlone(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(OnNewThread([] { return 1; }));
}

const std::string& ReplyOf(std::size_t size, Text text) {
  static std::map<std::pair<std::size_t, Text>, std::string> replies;
  auto& reply = replies[{size, text}];
  if (reply.empty()) reply = XmlOfSize(size, text);
  return reply;
}

void ReadReply(benchmark::State& state, std::size_t size, Text text) {
  const std::string& reply = ReplyOf(size, text);
  for (auto _ : state) benchmark::DoNotOptimize(orlavent::ReplyNodeText(reply, "//orlavent/msg"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void ExpatAlone(benchmark::State& state, std::size_t size, Text text) {
  const std::string& reply = ReplyOf(size, text);
  for (auto _ : state) {
    if (!orlavent::bench::ExpatAloneParses(reply)) return state.SkipWithError("not well-formed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void ExpatEmptyHandlers(benchmark::State& state, std::size_t size, Text text) {
  const std::string& reply = ReplyOf(size, text);
  for (auto _ : state) {
    if (!orlavent::bench::ExpatReportsToEmptyHandlers(reply)) return state.SkipWithError("not well-formed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void ExpatByteMap(benchmark::State& state, std::size_t size, Text text) {
  const std::string& reply = ReplyOf(size, text);
  for (auto _ : state) {
    if (!orlavent::bench::ExpatParsesWithByteMap(reply)) return state.SkipWithError("not well-formed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// pugixml's parse of the same bytes, decoded as Latin-1 (it has no
// Windows-1252): a reference, not a goal.
void Pugixml(benchmark::State& state, std::size_t size, Text text) {
  const std::string& reply = ReplyOf(size, text);
  for (auto _ : state) {
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_buffer(reply.data(), reply.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                                  pugi::encoding_latin1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// 1 MiB of text: plain words, or mostly bytes that must be escaped.
const std::string& FormText(bool escapes) {
  static const std::string words = [] {
    std::string text;
    while (text.size() < (1 << 20)) text += "Mensagem enviada ";
    return text.substr(0, 1 << 20);
  }();
  static const std::string escaped = [] {
    std::string text;
    while (text.size() < (1 << 20)) text += "a\xE7\xE3o: 100% & +55 (11)\r\n";
    return text.substr(0, 1 << 20);
  }();
  return escapes ? escaped : words;
}

void FormLineOfMiB(benchmark::State& state, bool escapes) {
  const std::string& text = FormText(escapes);
  for (auto _ : state) benchmark::DoNotOptimize(orlavent::FormLine({{"texto", text}}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void CopyOfMiB(benchmark::State& state, bool escapes) {
  const std::string& text = FormText(escapes);
  for (auto _ : state) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;

struct Group {
  const char* title;
  std::vector<const char*> columns;  // the first is ours, the others are divided into it
  std::vector<std::string> cases;
};

std::vector<Group>& Groups() {
  static std::vector<Group> groups = {
      {"Exchange on a new thread, accented reply, warm process", {"ours", "floor", "curl"}, {}},
      {"Reply reading, warm process", {"ours", "expat", "expat+handlers", "byte map", "pugixml"}, {}},
      {"Form line of 1 MiB", {"ours", "copy"}, {}},
  };
  return groups;
}

template <class... Args>
void Add(std::size_t group, const std::string& name, const char* who, void (*run)(benchmark::State&, Args...),
         Args... args) {
  auto& cases = Groups()[group].cases;
  if (std::find(cases.begin(), cases.end(), name) == cases.end()) cases.push_back(name);
  auto* b = benchmark::RegisterBenchmark((name + "|" + who).c_str(), run, args...)->Unit(benchmark::kMicrosecond);
  if (group == 0) b->UseRealTime();
}

const struct {
  const char* name;
  std::size_t size;
} kSizes[] = {{"200 B", 200}, {"1 KiB", kKiB}, {"64 KiB", 64 * kKiB}, {"1 MiB", kMiB}};

void Register() {
  for (const auto& size : kSizes) {
    for (const char* framing : {"content-length", "chunked", "close"}) {
      // Other framings only for the small exchange, where the framing is a
      // visible part of the time.
      if (size.size > kKiB && std::string(framing) != "content-length") continue;
      const std::string name =
          std::string(size.name) + (std::string(framing) == "content-length" ? "" : std::string(" ") + framing);
      Add(0, name, "ours", Ours, size.size, std::string(framing));
      Add(0, name, "floor", Floor, size.size, std::string(framing));
      Add(0, name, "curl", Curl, size.size, std::string(framing));
    }
  }
  benchmark::RegisterBenchmark("new thread alone|thread", ThreadAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();
  for (const Text text : {Text::kAscii, Text::kAccented}) {
    for (const auto& size : kSizes) {
      const std::string name = std::string(size.name) + (text == Text::kAscii ? " ASCII" : " accented");
      Add(1, name, "ours", ReadReply, size.size, text);
      Add(1, name, "expat", ExpatAlone, size.size, text);
      Add(1, name, "expat+handlers", ExpatEmptyHandlers, size.size, text);
      Add(1, name, "byte map", ExpatByteMap, size.size, text);
      Add(1, name, "pugixml", Pugixml, size.size, text);
    }
  }
  for (const bool escapes : {false, true}) {
    const std::string name = escapes ? "mostly escapes" : "plain words";
    Add(2, name, "ours", FormLineOfMiB, escapes);
    Add(2, name, "copy", CopyOfMiB, escapes);
  }
}

// Collects each run's time per iteration and prints a table per group.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!orlavent::bench::IsTheFigure(run)) continue;
      const auto [row, who] = orlavent::bench::CellOf(run);
      // A failed run is a failed row, never a figure.
      // Exchanges wait on sockets: wall time. The rest is computation on this
      // thread: its CPU time, which other load on the machine disturbs less.
      const bool waits = who == "curl" || who == "thread" ||
                         std::find(Groups()[0].cases.begin(), Groups()[0].cases.end(), row) != Groups()[0].cases.end();
      times_[row][who] = run.error_occurred ? -1.0 : waits ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      const auto cpu = run.counters.find("thread_cpu_us");
      if (cpu != run.counters.end()) thread_cpu_[row][who] = run.error_occurred ? -1.0 : cpu->second.value;
    }
  }

  void PrintTables() const {
    PrintTable(Groups()[0], times_, "wall");
    PrintTable(Groups()[0], thread_cpu_, "CPU of the exchange's thread");
    const auto thread = times_.find("new thread alone");
    if (thread != times_.end()) {
      std::printf("\nA new thread alone (started and joined), in every figure above: %.1f us\n", thread->second.at("thread"));
    }
    PrintTable(Groups()[1], times_, "CPU");
    PrintTable(Groups()[2], times_, "CPU");
  }

 private:
  using Times = std::map<std::string, std::map<std::string, double>>;

  static void PrintTable(const Group& group, const Times& times, const char* what) {
    std::printf("\n%s (us, %s)\n\n| case |", group.title, what);
      for (const char* who : group.columns) std::printf(" %s |", who);
      for (std::size_t i = 1; i < group.columns.size(); ++i) std::printf(" ours/%s |", group.columns[i]);
      std::printf("\n|---|");
      for (std::size_t i = 0; i < 2 * group.columns.size() - 1; ++i) std::printf("---|");
      std::printf("\n");
      for (const std::string& name : group.cases) {
        const auto found = times.find(name);
        if (found == times.end()) continue;
        const auto time = [&](const char* who) {
          const auto it = found->second.find(who);
          return it == found->second.end() ? 0.0 : it->second;
        };
        std::printf("| %s |", name.c_str());
        for (const char* who : group.columns) {
          const double t = time(who);
          t < 0 ? std::printf(" failed |") : t == 0 ? std::printf(" - |") : std::printf(" %.1f |", t);
        }
        const double ours = time(group.columns[0]);
        for (std::size_t i = 1; i < group.columns.size(); ++i) {
          const double peer = time(group.columns[i]);
          ours > 0 && peer > 0 ? std::printf(" %.2f |", ours / peer) : std::printf(" - |");
        }
        std::printf("\n");
      }
  }

  Times times_;
  Times thread_cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  Register();
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTables();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
