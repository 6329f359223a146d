// Time and memory of reading each hostile reply, each in a fresh process:
// wall time of ReplyNodeText and its peak resident memory over what was
// resident just before it (the reply itself already built).
//   bench_hostile_xml
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/reply_node.hpp"
#include "bench/child_process.hpp"

namespace {

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string Laughs() {
  std::string reply = "<!DOCTYPE orlavent [<!ENTITY lol0 \"lol\">";
  for (int level = 1; level < 10; ++level) {
    reply += "<!ENTITY lol" + std::to_string(level) + " \"" + Repeat("&lol" + std::to_string(level - 1) + ";", 10) + "\">";
  }
  return reply + "]><orlavent><msg>&lol9;</msg></orlavent>";
}

const std::vector<std::pair<const char*, std::function<std::string()>>>& Cases() {
  static const std::vector<std::pair<const char*, std::function<std::string()>>> cases = {
      {"entity expansion bomb", Laughs},
      {"external entity", [] {
         return std::string("<!DOCTYPE orlavent [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><orlavent><msg>&xxe;</msg></orlavent>");
       }},
      {"100,000 levels of nesting",
       [] { return Repeat("<a>", 100'000) + "<orlavent><msg>x</msg></orlavent>" + Repeat("</a>", 100'000); }},
      {"a million siblings", [] { return "<orlavent>" + Repeat("<b/>", 1'000'000) + "<msg>x</msg></orlavent>"; }},
      {"a 10 MiB attribute",
       [] { return "<orlavent><msg a=\"" + std::string(10 << 20, 'x') + "\">ok</msg></orlavent>"; }},
  };
  return cases;
}

int Child(std::size_t index) {
  const std::string reply = Cases()[index].second();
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
  for (std::size_t i = 0; i < Cases().size(); ++i) {
    std::size_t size = 0, text = 0;
    double ms = 0;
    long kib = 0;
    std::sscanf(orlavent::bench::OutputOf({"/proc/self/exe", "--child", std::to_string(i)}).c_str(), "%zu %lf %ld %zu",
                &size, &ms, &kib, &text);
    std::printf("| %s | %zu | %.1f | %.1f | %zu |\n", Cases()[i].first, size / 1024, ms, kib / 1024.0, text);
  }
  return 0;
}
