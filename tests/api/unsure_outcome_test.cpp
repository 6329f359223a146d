// A message or a call whose request was all sent when the exchange failed
// may have gone out all the same: the operator is told to check before a
// retry sends it twice. Nothing of the kind when it cannot have gone.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/actions.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/posix_calls.hpp"
#include "tests/fixture/scripted_server.hpp"

namespace orlavent {
namespace {

using namespace std::chrono_literals;
using testing::OwnedFd;
using testing::ScriptedServer;

// A port that completes connections and never reads from them, so that a
// request larger than the socket buffers never gets all the way out; or,
// with `reset`, that takes the first connection and resets it a moment
// later, while the client is still sending.
class NeverReading {
 public:
  explicit NeverReading(bool reset = false) : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_.get() < 0 || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 4) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("NeverReading: no listening socket");
    }
    port_ = ntohs(address.sin_port);
    if (reset) resetter_ = std::jthread([this] {
        if (!testing::WaitReadable(listener_.get(), stopping_)) return;
        const OwnedFd client(::accept(listener_.get(), nullptr, nullptr));
        std::this_thread::sleep_for(200ms);
        const linger abort_at_close{1, 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_at_close),
                     sizeof abort_at_close);
      });
  }
  ~NeverReading() { stopping_ = true; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  OwnedFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::jthread resetter_;  // last: joined before what it uses goes
};

constexpr const char* kMessageLine = "A mensagem pode ter sido enviada; confira antes de repetir.";
constexpr const char* kCallLine = "A chamada pode ter sido iniciada; confira antes de repetir.";

// Each action with one field as long as `size`, and the line its failure
// adds once the request was out.
struct Action {
  const char* name;
  std::function<void(const Service&, const std::string& field)> run;
  const char* line;  // nullptr: none, ever
};
const Action kActions[] = {
    {"SendSms", [](const Service& s, const std::string& f) { SendSms(s, "tok", f, "1100", "2200"); }, kMessageLine},
    {"SendVoice", [](const Service& s, const std::string& f) { SendVoice(s, "tok", f, "1100", "2200"); }, kMessageLine},
    {"PlaceCall", [](const Service& s, const std::string& f) { PlaceCall(s, "tok", f, "2200"); }, kCallLine},
    {"RequestToken", [](const Service& s, const std::string& f) { RequestToken(s, f, "segredo"); }, nullptr},
};

std::string Peer(const std::string& base_url) { return base_url.substr(7, base_url.size() - 8); }

TEST(UnsureOutcome, ATimeOutOrABreakAfterTheWholeRequestSaysItMayHaveGone) {
  for (const Action& action : kActions) {
    const std::string tail = action.line ? std::string("\n") + action.line : "";
    {
      ScriptedServer server({{ScriptedServer::Stall{}}});
      Service service = testing::ServiceAt(server.base_url());
      service.reply_limit = 300ms;
      // The box's period ends the message as written; the consequence line follows it.
      EXPECT_EQ(testing::BoxFailureOf([&] { action.run(service, "Teste"); }).message,
                "Tempo esgotado aguardando a resposta de " + Peer(server.base_url()) + "." + tail)
          << action.name;
    }
    {
      ScriptedServer server({{ScriptedServer::Reset{}}});
      EXPECT_EQ(testing::BoxFailureOf([&] { action.run(testing::ServiceAt(server.base_url()), "Teste"); }).message,
                "Falha ao receber a resposta de " + Peer(server.base_url()) + "\nConnection reset by peer." + tail)
          << action.name;
    }
  }
}

TEST(UnsureOutcome, AFailureBeforeTheRequestWasAllOutSaysNothingOfIt) {
  const std::string long_field(8 << 20, 'a');  // twice what the socket buffers take in here
  for (const Action& action : kActions) {
    {
      NeverReading server;
      Service service = testing::ServiceAt(server.base_url());
      service.reply_limit = 300ms;
      // The request was still going out: the words say so, not that a reply was awaited.
      EXPECT_EQ(testing::BoxFailureOf([&] { action.run(service, long_field); }).message,
                "Tempo esgotado enviando a requisição a " + Peer(server.base_url()) + ".")
          << action.name;
    }
    {
      NeverReading server(/*reset=*/true);
      const std::string message =
          testing::BoxFailureOf([&] { action.run(testing::ServiceAt(server.base_url()), long_field); }).message;
      EXPECT_TRUE(message.starts_with("Falha ao enviar a requisição a " + Peer(server.base_url()) + "\n"))
          << action.name << ": " << message;
      EXPECT_EQ(message.find("pode ter sido"), std::string::npos) << action.name << ": " << message;
    }
    {
      testing::UnusedPort unused;
      const std::string base_url = "http://127.0.0.1:" + std::to_string(unused.port()) + "/";
      const std::string message = testing::BoxFailureOf([&] { action.run(testing::ServiceAt(base_url), "Teste"); }).message;
      EXPECT_TRUE(message.starts_with("Não foi possível conectar a " + Peer(base_url) + "\n")) << message;
      EXPECT_EQ(message.find("pode ter sido"), std::string::npos) << action.name << ": " << message;
    }
  }
}

}  // namespace
}  // namespace orlavent
