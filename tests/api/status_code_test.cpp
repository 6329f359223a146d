// How the exchange judges a reply by its status code and its Location, and
// how long it reads on a refused reply that stalls.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/exchange.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/scripted_server.hpp"

namespace orlavent {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FailureOf;
using testing::HttpReply;
using testing::ScriptedServer;

TEST(StatusCode, OnlyA2xxWithoutALocationIsASuccess) {
  const std::vector<std::string> statuses = {
      "100 Continue", "101 Switching Protocols", "199 Informativo",
      "200 OK", "201 Created", "202 Accepted", "204 No Content", "206 Partial Content", "299 Qualquer",
      "300 Multiple Choices", "301 Moved Permanently", "302 Found", "303 See Other", "304 Not Modified",
      "307 Temporary Redirect", "308 Permanent Redirect", "399 Qualquer",
      "400 Bad Request", "401 Unauthorized", "404 Not Found", "499 Qualquer",
      "500 Internal Server Error", "503 Service Unavailable", "599 Qualquer",
  };
  struct Case {
    std::string status;
    bool location;
  };
  std::vector<Case> cases;
  std::vector<ScriptedServer::Reply> replies;
  for (const std::string& status : statuses) {
    for (const bool location : {false, true}) {
      cases.push_back({status, location});
      replies.push_back(Answer(HttpReply("<corpo/>", "HTTP/1.1 " + status, location ? "Location: /outro\r\n" : "")));
    }
  }
  ScriptedServer server(replies);
  for (const Case& c : cases) {
    const int code = std::stoi(c.status);
    const bool success = code >= 200 && code <= 299 && !c.location;
    const std::string name = c.status + (c.location ? ", with a Location" : ", without a Location");
    std::string body;
    const std::string failure = FailureOf([&] { body = ApiPost(testing::ServiceAt(server.base_url()), "p", "f"); });
    if (success) {
      EXPECT_EQ(failure, "(no failure)") << name;
      EXPECT_EQ(body, "<corpo/>") << name;
    } else {
      // Never followed: the failure is the status line as sent, less its version.
      EXPECT_EQ(failure, c.status) << name;
    }
  }
  EXPECT_EQ(server.connections(), cases.size());
}

TEST(StatusCode, ARefusedReplyThatStallsFailsWellWithinTheExchangesLimit) {
  const struct {
    const char* name;
    ScriptedServer::Reply reply;
  } cases[] = {
      {"after its status line", {ScriptedServer::Send{"HTTP/1.1 503 Service Unavailable\r\n"}, ScriptedServer::Stall{}}},
      {"inside its body",
       {ScriptedServer::Send{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\n<erro>"}, ScriptedServer::Stall{}}},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.reply});
    // The limits the program has: 30 s for the reply, a refused one read on for 2 s.
    const Service service{.base_url = server.base_url()};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureOf([&] { ApiPost(service, "p", "f"); }), "503 Service Unavailable") << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
  }
}

}  // namespace
}  // namespace orlavent
