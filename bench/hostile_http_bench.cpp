// What a hostile server can make one exchange cost: for each reply, in a
// fresh process, the time until the client gives up and the peak resident
// memory over what was resident before the exchange, with the message the
// operator reads. Servers that never stop sending are cut off only by the
// client.
//   bench_hostile_http
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/bounds.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/exchange.hpp"
#include "bench/child_process.hpp"
#include "bench/loopback_server.hpp"
#include "bench/new_thread.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// It ends with the blank line, so the bytes a case appends are read as chunk framing from the
// first one.
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// One server behaviour and the client's limit for it. The parent and the child build the same
// table, so only an index has to pass between the processes.
struct HostileHttp {
  const char* name;
  std::string head;
  std::string endless;  // sent again and again after the head, if not empty
  // Zero means the endless part is sent back to back.
  std::chrono::milliseconds gap{};
  // Given to the client as its own limit. The slow cases lower it to 1 s: 1 KiB every 10 ms is
  // only about 100 KiB by then, far below the 1 MiB body bound, so time has to end them.
  std::chrono::milliseconds reply_limit = 30s;
};

const std::vector<HostileHttp>& Cases() {
  static const std::vector<HostileHttp> cases = {
      {"a 1 MiB chunk extension", kChunked + "2;" + std::string(1 << 20, 'e') + "\r\nab\r\n0\r\n\r\n", ""},
      {"an endless chunk extension", kChunked + "2;x=", std::string(64 << 10, 'e')},
      {"a chunk-size line that never ends", kChunked, std::string(64 << 10, '0')},
      {"an endless trailer", kChunked + "2\r\nab\r\n0\r\nX-Fim: ", std::string(64 << 10, 't')},
      {"endless headers", "HTTP/1.1 200 OK\r\nX: ", std::string(64 << 10, 'h')},
      {"an endless body until the close", "HTTP/1.1 200 OK\r\n\r\n", std::string(64 << 10, 'b')},
      {"endless chunks", kChunked, "10000\r\n" + std::string(0x10000, 'c') + "\r\n"},
      {"announces the body's bound, sends half and closes",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(orlavent::kReplyBodyBound) + "\r\n\r\n" +
           std::string(orlavent::kReplyBodyBound / 2, 'b'),
       ""},
      {"announces 64 MiB and sends it, endlessly", "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n",
       std::string(64 << 10, 'b')},
      {"1 KiB chunks every 10 ms, forever; limit 1 s", kChunked, "400\r\n" + std::string(0x400, 'c') + "\r\n", 10ms,
       1s},
      {"a byte of chunk extension every 10 ms; limit 1 s", kChunked + "2;x=", "e", 10ms, 1s},
  };
  return cases;
}

// Runs one exchange and prints one line, "ms KiB message", which main parses. A refused reply is
// an expected result, so it still returns 0.
int Child(std::size_t index, const std::string& port) {
  // This first call builds the whole table, megabytes of strings, so it has to come before the
  // peak is reset or it would count as the exchange's memory.
  const HostileHttp& hostile = Cases()[index];
  const orlavent::Service service{.base_url = "http://127.0.0.1:" + port + "/", .reply_limit = hostile.reply_limit};
  orlavent::bench::ResetPeakResident();
  const long before = orlavent::bench::PeakResidentKiB();
  const auto start = Clock::now();
  std::string outcome = "(no failure)";
  try {
    // On a new thread, as the window runs it.
    orlavent::bench::OnNewThread([&] { return orlavent::ApiPost(service, "sms/send", "f"); });
  } catch (const orlavent::Error& e) {
    outcome = orlavent::Cp1252ToUtf8(e.what());
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The message has to stay on one line to fit a single table row.
  for (char& c : outcome) c = c == '\n' ? ' ' : c;
  std::printf("%.1f %ld %s\n", ms, orlavent::bench::PeakResidentKiB() - before, outcome.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before anything is printed, because the parent parses the child's output from its first
  // character.
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return Child(std::stoul(argv[2]), argv[3]);
  std::printf("| hostile reply | time (ms) | memory (MiB) | the operator reads |\n|---|---|---|---|\n");
  for (std::size_t i = 0; i < Cases().size(); ++i) {
    const HostileHttp& hostile = Cases()[i];
    // A new server for each case, destroyed at the end of the pass, when the child has already
    // exited and its connection is gone.
    const auto server = std::make_unique<orlavent::bench::LoopbackServer>(hostile.head, hostile.endless, hostile.gap);
    const auto output =
        orlavent::bench::OutputIfSucceeded({"/proc/self/exe", "--child", std::to_string(i), std::to_string(server->port())});
    double ms = 0;
    long kib = 0;
    int used = 0;
    // %n is not counted in sscanf's result, hence 2. It stores where the message starts: for
    // "1003.2 512 text" used is 11.
    if (!output || std::sscanf(output->c_str(), "%lf %ld %n", &ms, &kib, &used) != 2) {
      std::printf("| %s | failed | | |\n", hostile.name);
      continue;
    }
    std::string message = output->substr(static_cast<std::size_t>(used));
    if (!message.empty() && message.back() == '\n') message.pop_back();
    std::printf("| %s | %.1f | %.1f | %s |\n", hostile.name, ms, kib / 1024.0, message.c_str());
    std::fflush(stdout);
  }
  return 0;
}
