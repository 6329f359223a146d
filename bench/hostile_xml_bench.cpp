// Time and memory of reading each hostile reply, and of the largest flat
// ones the exchange hands over (1 MiB), each in a fresh process: the client's ReplyNodeText beside Expat
// alone parsing the same bytes as the client feeds it (no handlers). Memory
// is the peak resident over what was resident once the reply was built.
//   bench_hostile_xml
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/bounds.hpp"
#include "api/error.hpp"
#include "api/reply_node.hpp"
#include "bench/child_process.hpp"
#include "bench/expat_alone.hpp"
#include "bench/loopback_server.hpp"
#include "tests/fixture/hostile_replies.hpp"

namespace {

using orlavent::testing::HostileReply;

// The hostile replies of the tests, and large flat ones for the memory goal.
const std::vector<HostileReply>& Cases() {
  static const std::vector<HostileReply> cases = [] {
    std::vector<HostileReply> all = orlavent::testing::HostileReplies();
    constexpr std::size_t kLargest = orlavent::kReplyBodyBound;
    all.push_back({"1 MiB of ASCII text", [] { return orlavent::bench::XmlOfSize(kLargest); }, ""});
    all.push_back({"1 MiB of accented text",
                   [] { return orlavent::bench::XmlOfSize(kLargest, orlavent::bench::Text::kAccented); }, ""});
    return all;
  }();
  return cases;
}

int Child(const std::string& who, std::size_t index) {
  const std::string reply = Cases()[index].make();
  orlavent::bench::ResetPeakResident();  // what building the reply took is not the reader's
  const long before = orlavent::bench::PeakResidentKiB();
  const auto start = std::chrono::steady_clock::now();
  std::size_t text = 0;
  if (who == "ours") {
    try {
      text = orlavent::ReplyNodeText(reply, "//orlavent/msg").size();
    } catch (const orlavent::Error& e) {
      text = 0;
    }
  } else {
    orlavent::bench::ExpatAloneParses(reply);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu %.2f %ld %zu\n", reply.size(), ms, orlavent::bench::PeakResidentKiB() - before, text);
  return 0;
}

struct Figures {
  bool ok = false;
  std::size_t size = 0, text = 0;
  double ms = 0;
  long kib = 0;
};

Figures Measure(const char* who, std::size_t index) {
  Figures f;
  const auto output = orlavent::bench::OutputIfSucceeded({"/proc/self/exe", "--child", who, std::to_string(index)});
  f.ok = output && std::sscanf(output->c_str(), "%zu %lf %ld %zu", &f.size, &f.ms, &f.kib, &f.text) == 4;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return Child(argv[2], std::stoul(argv[3]));
  std::printf(
      "| reply | size (KiB) | ours: time (ms) | ours: memory (MiB) | text (MiB) | Expat alone: time (ms) | "
      "Expat alone: memory (MiB) | ours/Expat memory |\n|---|---|---|---|---|---|---|---|\n");
  for (std::size_t i = 0; i < Cases().size(); ++i) {
    const Figures ours = Measure("ours", i), expat = Measure("expat", i);
    if (!ours.ok || !expat.ok) {
      std::printf("| %s | failed | | | | | | |\n", Cases()[i].name);
      continue;
    }
    std::printf("| %s | %zu | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f |\n", Cases()[i].name, ours.size / 1024, ours.ms,
                ours.kib / 1024.0, ours.text / 1048576.0, expat.ms, expat.kib / 1024.0,
                expat.kib > 0 ? static_cast<double>(ours.kib) / static_cast<double>(expat.kib) : 0.0);
    std::fflush(stdout);
  }
  return 0;
}
