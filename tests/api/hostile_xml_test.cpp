// Replies built to hurt a parser: each is read to the right answer, and
// nothing a document declares is ever expanded or fetched.
#include <gtest/gtest.h>

#include "api/reply_node.hpp"
#include "tests/fixture/hostile_replies.hpp"

namespace orlavent {
namespace {

TEST(HostileXml, EachIsReadWithoutExpandingAnything) {
  for (const auto& reply : testing::HostileReplies()) {
    EXPECT_EQ(ReplyNodeText(reply.make(), "//orlavent/msg"), reply.text) << reply.name;
  }
}

}  // namespace
}  // namespace orlavent
