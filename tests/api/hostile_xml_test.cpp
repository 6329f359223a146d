// Replies built to hurt a parser: each is read to the right answer or
// refused, and nothing outside the reply is ever fetched.
#include <gtest/gtest.h>

#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/reply_node.hpp"
#include "tests/fixture/hostile_replies.hpp"

namespace orlavent {
namespace {

TEST(HostileXml, EachIsReadOrRefused) {
  for (const auto& reply : testing::HostileReplies()) {
    std::string outcome;
    try {
      outcome = ReplyNodeText(reply.make(), "//orlavent/msg");
    } catch (const Error& e) {
      outcome = Cp1252ToUtf8(e.what());
    }
    EXPECT_EQ(outcome, reply.text ? reply.text : "A resposta do serviço não contém o elemento //orlavent/msg")
        << reply.name;
  }
}

}  // namespace
}  // namespace orlavent
