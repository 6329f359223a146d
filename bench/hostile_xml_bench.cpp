// Time and memory of reading each hostile reply, each in a fresh process:
// wall time of ReplyNodeText and its peak resident memory over what was
// resident just before it (the reply itself already built).
//   bench_hostile_xml
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/error.hpp"
#include "api/reply_node.hpp"
#include "bench/child_process.hpp"
#include "tests/fixture/hostile_replies.hpp"

namespace {

using orlavent::testing::HostileReplies;

int Child(std::size_t index) {
  const std::string reply = HostileReplies()[index].make();
  orlavent::bench::ResetPeakResident();  // what building the reply took is not the reader's
  const long before = orlavent::bench::PeakResidentKiB();
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  try {
    text = orlavent::ReplyNodeText(reply, "//orlavent/msg");
  } catch (const orlavent::Error& e) {
    text = e.what();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu %.2f %ld %zu\n", reply.size(), ms, orlavent::bench::PeakResidentKiB() - before, text.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return Child(std::stoul(argv[2]));
  std::printf("| hostile reply | size (KiB) | time (ms) | memory over the reply (MiB) | text returned (bytes) |\n"
              "|---|---|---|---|---|\n");
  for (std::size_t i = 0; i < HostileReplies().size(); ++i) {
    std::size_t size = 0, text = 0;
    double ms = 0;
    long kib = 0;
    std::sscanf(orlavent::bench::OutputOf({"/proc/self/exe", "--child", std::to_string(i)}).c_str(), "%zu %lf %ld %zu",
                &size, &ms, &kib, &text);
    std::printf("| %s | %zu | %.1f | %.1f | %zu |\n", HostileReplies()[i].name, size / 1024, ms, kib / 1024.0, text);
  }
  return 0;
}
