// Replies built to hurt a parser: each is read to the right answer or
// refused, and nothing outside the reply is ever fetched.
#include <gtest/gtest.h>

#include "api/bounds.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/reply_node.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/hostile_replies.hpp"

namespace orlavent {
namespace {

TEST(HostileXml, EachIsReadOrRefused) {
  for (const auto& reply : testing::HostileReplies()) {
    const std::string xml = reply.make();
    EXPECT_LE(xml.size(), kReplyBodyBound) << reply.name;
    const auto read = [&] { return ReplyNodeText(xml, "//orlavent/msg"); };
    EXPECT_EQ(testing::OutcomeOf(read), reply.text ? "returned \"" + std::string(reply.text) + "\""
                                                   : "A resposta do serviço não contém o elemento //orlavent/msg")
        << reply.name;
    // Refused at its declaration or where it nests too deep, before the
    // work it asks for.
    if (!reply.text) {
      std::string reason;
      try {
        read();
      } catch (const Error& e) {
        reason = Cp1252ToUtf8(e.report().reading_failure);
      }
      EXPECT_NE(reason.find(reply.refusal), std::string::npos) << reply.name << ": " << reason;
    }
  }
}

}  // namespace
}  // namespace orlavent
