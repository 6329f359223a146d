// What a server sends is shown, never obeyed: every byte that would act on
// the box or a terminal, in every place a reply can put it, read through the
// real exchange and the box's presenter.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "api/actions.hpp"
#include "api/bounds.hpp"
#include "api/form_line.hpp"
#include "api/presenter.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "tests/fixture/unshowable_bytes.hpp"

namespace orlavent {
namespace {

using testing::Answer;
using testing::ScriptedServer;

TEST(ShownText, NoByteAServerSendsActsOnTheBoxOrItsDetails) {
  for (const auto& place : testing::HostilePlaces()) {
    for (const auto& unshowable : testing::UnshowableBytes()) {
      const std::string where = std::string(unshowable.name) + " in the " + place.name;
      ScriptedServer server({Answer(place.reply(unshowable.byte))});
      const testing::Failure shown = testing::BoxFailureOf(
          [&] { PlaceCall(testing::ServiceAt(server.base_url()), "tok", "1130000000", "21999990000"); });
      testing::ExpectShownSafely(shown.message, where + ", message");
      testing::ExpectShownSafely(shown.details, where + ", details", unshowable.byte == "\n");
      EXPECT_NE(shown.details.find("---- Resposta ----\nHTTP/1.0 503 Falha"), std::string::npos) << where;
      if (std::string_view(place.name) != "status line") {
        EXPECT_EQ(shown.message, "503 Falha.") << where;
      } else if (unshowable.byte == "\n") {
        // A bare LF ends the status line, as the reply is framed.
        EXPECT_EQ(shown.message, "503 Falha.") << where;
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(unshowable.byte[0]));
        EXPECT_EQ(shown.message, "503 Falha" + std::string(escaped) + std::string(testing::kForged) + ".") << where;
      }
    }
  }
}

// The record keeps the first 64 KiB of a long request, as it keeps a
// reply's, and says how much more there was.
TEST(ShownText, ALongMessagesRecordShowsItsFirst64KiB) {
  ScriptedServer server({Answer("HTTP/1.0 500 Erro\r\n\r\n")});
  const std::string text(2'000'000, 'a');
  const testing::Failure shown =
      testing::BoxFailureOf([&] { SendSms(testing::ServiceAt(server.base_url()), "tok", text, "11", "22"); });
  const std::string body = "access_token=****&texto=" + std::string(kBodyCapture - 23, 'a');
  const std::size_t body_size = FormLine({{"access_token", "tok"}, {"texto", text}, {"tipo", "texto"},
                                          {"origem", "11"}, {"destino", "22"}}).size() + 2;
  EXPECT_NE(shown.details.find("\r\n\r\n" + body + "\n---- corpo cortado em 64 KiB; tamanho: " +
                               std::to_string(body_size) + " bytes, mais " + std::to_string(body_size - kBodyCapture) +
                               " não mostrados ----\n"),
            std::string::npos)
      << shown.details.substr(0, 600);
  EXPECT_LT(shown.details.size(), kBodyCapture + 2048);
}

}  // namespace
}  // namespace orlavent
