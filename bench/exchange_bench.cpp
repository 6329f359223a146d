// The exchange and reply reading side by side with their floors and peers,
// each against the same loopback server in the same run; prints the ratios.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <pugixml.hpp>

#include "api/exchange.hpp"
#include "api/form_line.hpp"
#include "api/reply_node.hpp"
#include "bench/loopback_server.hpp"

namespace {

using orlavent::bench::Framed;
using orlavent::bench::LoopbackServer;
using orlavent::bench::XmlOfSize;

const std::string kForm = orlavent::FormLine({{"access_token", "0123456789abcdef0123456789abcdef"},
                                              {"texto", "Teste da API Orlavent"},
                                              {"tipo", "texto"},
                                              {"origem", "1130000000"},
                                              {"destino", "21999990000"}});

// One server per reply shape, made once and kept for the whole run.
LoopbackServer& ServerFor(std::size_t body_size, const std::string& framing) {
  static std::map<std::pair<std::size_t, std::string>, std::unique_ptr<LoopbackServer>> servers;
  auto& server = servers[{body_size, framing}];
  if (!server) server = std::make_unique<LoopbackServer>(Framed(XmlOfSize(body_size), framing));
  return *server;
}

void Ours(benchmark::State& state, std::size_t size, std::string framing) {
  const orlavent::Service service{.base_url = ServerFor(size, framing).base_url()};
  for (auto _ : state) benchmark::DoNotOptimize(orlavent::ApiPost(service, "sms/send", kForm));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Connect, write the same request, read until close into a string that grows
// as it must: nothing else.
void Floor(benchmark::State& state, std::size_t size, std::string framing) {
  LoopbackServer& server = ServerFor(size, framing);
  const std::string request = orlavent::PostRequest("127.0.0.1", "/sms/send", kForm);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char chunk[64 * 1024];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

std::size_t AppendTo(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A fresh easy handle per exchange, HTTP/1.0, the same headers.
void Curl(benchmark::State& state, std::size_t size, std::string framing) {
  const std::string url = ServerFor(size, framing).base_url() + "sms/send";
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: text/html, */*");
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Expect:");
    const std::string body = kForm + "\r\n";
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendTo);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void ReadReply(benchmark::State& state, std::size_t size) {
  const std::string reply = XmlOfSize(size);
  for (auto _ : state) benchmark::DoNotOptimize(orlavent::ReplyNodeText(reply, "//orlavent/msg"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Only the parse of the same text with pugixml, from a copy as the client must.
void ParseOnly(benchmark::State& state, std::size_t size) {
  const std::string reply = XmlOfSize(size);
  for (auto _ : state) {
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_buffer(reply.data(), reply.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                                  pugi::encoding_utf8));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

const std::string kMiBText(std::size_t{1} << 20, 'a');

void FormLineOfMiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orlavent::FormLine({{"texto", kMiBText}}));
}

void CopyOfMiB(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy(kMiBText);
    benchmark::DoNotOptimize(copy);
  }
}

constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;

// The cases in the order they are registered, which is the table's order.
std::vector<std::string>& Cases() {
  static std::vector<std::string> cases;
  return cases;
}

void Register() {
  const struct {
    const char* name;
    std::size_t size;
    const char* framing;
  } exchanges[] = {
      {"exchange 200 B", 200, "content-length"},
      {"exchange 1 MiB content-length", kMiB, "content-length"},
      {"exchange 1 MiB chunked", kMiB, "chunked"},
      {"exchange 1 MiB until close", kMiB, "close"},
      {"exchange 16 MiB content-length", 16 * kMiB, "content-length"},
      {"exchange 16 MiB chunked", 16 * kMiB, "chunked"},
      {"exchange 16 MiB until close", 16 * kMiB, "close"},
  };
  for (const auto& e : exchanges) {
    const std::string name = e.name;
    Cases().push_back(name);
    benchmark::RegisterBenchmark((name + "|ours").c_str(), Ours, e.size, e.framing)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "|floor").c_str(), Floor, e.size, e.framing)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "|curl").c_str(), Curl, e.size, e.framing)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  for (const auto& [name, size] : {std::pair{"reply reading 1 KiB", kKiB}, {"reply reading 1 MiB", kMiB},
                                   {"reply reading 16 MiB", 16 * kMiB}}) {
    Cases().push_back(name);
    benchmark::RegisterBenchmark((std::string(name) + "|ours").c_str(), ReadReply, size)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string(name) + "|floor").c_str(), ParseOnly, size)->Unit(benchmark::kMicrosecond);
  }
  Cases().push_back("form line 1 MiB");
  benchmark::RegisterBenchmark("form line 1 MiB|ours", FormLineOfMiB)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("form line 1 MiB|floor", CopyOfMiB)->Unit(benchmark::kMicrosecond);
}

// Collects each run's time per iteration and prints case, figures and ratios.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median; otherwise the one run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (!median && (run.run_type != Run::RT_Iteration || run.repetitions > 1))) continue;
      const std::string name = run.benchmark_name();
      const std::size_t bar = name.find('|');
      const std::size_t slash = std::min(name.find('/', bar), name.find('_', bar));
      const std::string who = name.substr(bar + 1, slash - bar - 1);
      auto& row = rows_[name.substr(0, bar)];
      row[who] = run.GetAdjustedRealTime();
      unit_ = benchmark::GetTimeUnitString(run.time_unit);
    }
  }

  void PrintTable() const {
    std::printf("\n| case | ours (%s) | floor (%s) | curl (%s) | ours/floor | ours/curl |\n|---|---|---|---|---|---|\n",
                unit_.c_str(), unit_.c_str(), unit_.c_str());
    for (const std::string& name : Cases()) {
      if (!rows_.count(name)) continue;
      const auto& row = rows_.at(name);
      const auto get = [&](const char* who) { return row.count(who) ? row.at(who) : 0.0; };
      const double ours = get("ours"), floor = get("floor"), curl = get("curl");
      // Cases without a libcurl peer show "-" in its columns.
      char curl_time[32] = "-", curl_ratio[32] = "-";
      if (curl > 0) {
        std::snprintf(curl_time, sizeof curl_time, "%.1f", curl);
        std::snprintf(curl_ratio, sizeof curl_ratio, "%.2f", ours / curl);
      }
      std::printf("| %s | %.1f | %.1f | %s | %.2f | %s |\n", name.c_str(), ours, floor, curl_time,
                  floor > 0 ? ours / floor : 0.0, curl_ratio);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> rows_;
  std::string unit_;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  Register();
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
