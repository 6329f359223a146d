// The sandbox program when its descriptors run out, when nobody reads its
// output and when its reader goes away: it keeps serving, and a signal still
// ends it with status 0.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/actions.hpp"
#include "tests/fixture/raw_client.hpp"
#include "tests/fixture/sandbox_process.hpp"

namespace {

using namespace std::chrono_literals;
using orlavent::testing::RawClient;
using orlavent::testing::SandboxProcess;

constexpr char kAcceptFailed[] = "não foi possível aceitar uma conexão (Too many open files)";
constexpr char kLogEnded[] = "não foi possível escrever o registro (Broken pipe)";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A request the sandbox answers at once, and logs.
std::string StatusOfARequest(std::uint16_t port) {
  const RawClient client(port);
  client.Send("GET / HTTP/1.0\r\n\r\n");
  const std::string reply = client.Receive();
  return reply.substr(0, reply.find("\r\n"));
}

bool EndedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The processor time the process has used, user and system.
std::chrono::duration<double> ProcessorTime(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(file), {}};
  // After the name in parentheses: the state, ten fields, then utime and stime.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string skipped;
  for (int i = 0; i < 11; ++i) fields >> skipped;
  long user = 0, system = 0;
  fields >> user >> system;
  return std::chrono::duration<double>(static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// The sandbox's descriptors lowered to 64 and more idle connections than that:
// the ones it cannot take wait in its listen queue.
std::vector<std::unique_ptr<RawClient>> UseUpDescriptors(const SandboxProcess& sandbox) {
  const rlimit limit{.rlim_cur = 64, .rlim_max = 64};
  EXPECT_EQ(::prlimit(sandbox.pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawClient>(sandbox.port()));
  // Descriptors are numbered from the lowest free one: the last is taken
  // once 63 is.
  const std::filesystem::path last = "/proc/" + std::to_string(sandbox.pid()) + "/fd/63";
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (!std::filesystem::exists(last) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(last));
  return idle;
}

TEST(SandboxUnderStrain, WithNoDescriptorLeftItWaitsInsteadOfSpinningAndServesOnceOneIsFree) {
  SandboxProcess sandbox;
  std::vector<std::unique_ptr<RawClient>> idle = UseUpDescriptors(sandbox);
  // Well inside the 5 s after which the sandbox would cut the idle ones itself.
  const auto wall_start = std::chrono::steady_clock::now();
  const auto processor_start = ProcessorTime(sandbox.pid());
  std::this_thread::sleep_for(2s);
  const double share = (ProcessorTime(sandbox.pid()) - processor_start) / (std::chrono::steady_clock::now() - wall_start);
  // Trying again at once takes a whole core.
  EXPECT_LT(share, 0.10);
  RecordProperty("processor_share_percent", static_cast<int>(share * 100));
  EXPECT_EQ(Count(sandbox.output(), kAcceptFailed), 1u) << sandbox.output();

  idle.clear();
  EXPECT_EQ(orlavent::RequestToken(orlavent::Service{.base_url = sandbox.base_url()}, "demo", "demo").token.size(), 48u);
}

TEST(SandboxUnderStrain, WithAStandardOutputNobodyReadsItServesTenThousandRequests) {
  SandboxProcess sandbox({}, {}, SandboxProcess::Output::kFirstLineThenNobody);
  // A pipe holds about 1,500 of its lines.
  for (int i = 0; i < 10'000; ++i) ASSERT_EQ(StatusOfARequest(sandbox.port()), "HTTP/1.0 404 Not Found") << "request " << i;
  EXPECT_EQ(sandbox.output(), "");
}

TEST(SandboxUnderStrain, WithItsStandardOutputClosedItGoesOnServing) {
  // orlavent-sandbox | head -n1
  SandboxProcess sandbox({}, {}, SandboxProcess::Output::kFirstLineOnly);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(StatusOfARequest(sandbox.port()), "HTTP/1.0 404 Not Found") << "request " << i;
  EXPECT_EQ(orlavent::RequestToken(orlavent::Service{.base_url = sandbox.base_url()}, "demo", "demo").token.size(), 48u);
  ASSERT_TRUE(sandbox.WaitForOutput(kLogEnded, 10s)) << sandbox.output();
  EXPECT_EQ(Count(sandbox.output(), "\n"), 1u) << sandbox.output();
}

TEST(SandboxUnderStrain, ASignalEndsItWithStatusZeroInEachState) {
  const struct {
    const char* name;
    SandboxProcess::Output output;
    int requests;
    bool descriptors_used_up;
  } states[] = {
      {"no descriptor left", SandboxProcess::Output::kKept, 0, true},
      {"a standard output nobody reads, full", SandboxProcess::Output::kFirstLineThenNobody, 4000, false},
      {"its standard output closed", SandboxProcess::Output::kFirstLineOnly, 5, false},
  };
  for (const auto& state : states) {
    SandboxProcess sandbox({}, {}, state.output);
    std::vector<std::unique_ptr<RawClient>> idle;
    if (state.descriptors_used_up) idle = UseUpDescriptors(sandbox);
    for (int i = 0; i < state.requests; ++i) ASSERT_EQ(StatusOfARequest(sandbox.port()), "HTTP/1.0 404 Not Found");
    const int status = sandbox.Stop();
    EXPECT_TRUE(EndedWithZero(status)) << state.name << ": wait status " << status << "\n" << sandbox.output();
  }
}

}  // namespace
