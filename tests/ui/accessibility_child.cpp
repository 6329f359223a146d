// Run by Accessibility.UnderXvfb as a program of its own, on a real X server
// with an accessibility bus: Qt tells assistive technology anything only once
// such a bus is there, so only then do the window's events take the road a
// screen reader hears them by.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixture/recording_boxes.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

using namespace std::chrono_literals;
using orlavent::testing::Child;

// What reached the end of the accessibility road: the texts of every text
// change, and the busy changes.
struct Heard {
  QObject* object;
  QAccessible::Event type;
  QString text;  // inserted, removed, or both as "removed|inserted"
  bool busy = false;
};
std::vector<Heard> heard;

void Record(QAccessibleEvent* event) {
  switch (event->type()) {
    case QAccessible::TextInserted:
      heard.push_back({event->object(), event->type(), static_cast<QAccessibleTextInsertEvent*>(event)->textInserted()});
      break;
    case QAccessible::TextRemoved:
      heard.push_back({event->object(), event->type(), static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved()});
      break;
    case QAccessible::TextUpdated: {
      const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
      heard.push_back({event->object(), event->type(), updated->textRemoved() + u'|' + updated->textInserted()});
      break;
    }
    case QAccessible::StateChanged:
      if (static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().busy) {
        heard.push_back({event->object(), event->type(), {}, event->accessibleInterface()->state().busy != 0});
      }
      break;
    default:
      break;
  }
}

std::vector<Heard> HeardFrom(const QObject* object) {
  std::vector<Heard> from;
  for (const Heard& h : heard) {
    if (h.object == object) from.push_back(h);
  }
  return from;
}

class Accessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the window, as the platform's bridge is: the window's
    // own handler goes in front of it.
    QAccessible::installUpdateHandler(&Record);
    ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000)) << "no accessibility bus";
    heard.clear();
  }
  void TearDown() override { QAccessible::installUpdateHandler(nullptr); }

  void Open(const std::string& base_url) {
    form_ = std::make_unique<TForm1>(orlavent::Service{.base_url = base_url, .connect_limit = 10s, .reply_limit = 2s},
                                     boxes_);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }

  orlavent::testing::RecordingBoxes boxes_;
  std::unique_ptr<TForm1> form_;
};

// Every way the secret's text changes, as the operator makes it: no event
// holds a character of it, each one the mask character as many times as the
// field shows it; the other fields are heard as they are, and the secret is
// sent as typed.
TEST_F(Accessibility, NoEventOfTheSecretFieldHoldsATypedCharacter) {
  orlavent::testing::ScriptedServer server(
      {orlavent::testing::Answer(orlavent::testing::HttpReply("<oauth><access_token>t</access_token></oauth>"))});
  Open(server.base_url());
  auto& secret = Child<QLineEdit>(*form_, "client_secret");
  auto& id = Child<QLineEdit>(*form_, "client_id");
  const QString typed = "demoS3nh4colada";  // every character the cases put in the field
  const struct {
    const char* name;
    std::function<void()> act;
    QString text;  // the field's text afterwards
  } cases[] = {
      {"typing", [&] { QTest::keyClicks(&secret, "demo"); }, "demo"},
      {"deleting",
       [&] {
         QTest::keyClicks(&secret, "demo");
         QTest::keyClick(&secret, Qt::Key_Backspace);
         QTest::keyClick(&secret, Qt::Key_Home);
         QTest::keyClick(&secret, Qt::Key_Delete);
       },
       "em"},
      {"undoing a deletion",
       [&] {
         QTest::keyClicks(&secret, "demo");
         QTest::keyClick(&secret, Qt::Key_Backspace);
         QTest::keyClick(&secret, Qt::Key_Z, Qt::ControlModifier);
       },
       ""},  // in a masked field, undo takes back all that was typed
      {"pasting",
       [&] {
         QGuiApplication::clipboard()->setText("S3nh4colada");
         QTest::keyClicks(&secret, "de");
         QTest::keyClick(&secret, Qt::Key_V, Qt::ControlModifier);
       },
       "deS3nh4colada"},
      {"typing over a selection",
       [&] {
         QTest::keyClicks(&secret, "demo");
         QTest::keyClick(&secret, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClicks(&secret, "S3");
         QTest::keyClick(&secret, Qt::Key_Left, Qt::ShiftModifier);
         QTest::keyClicks(&secret, "n");
       },
       "Sn"},
      {"replaced by the program", [&] { secret.setText("colada"), secret.setText("demo"); }, "demo"},
  };
  secret.setText("x");
  const QChar mask = secret.displayText().front();
  ASSERT_FALSE(typed.contains(mask));
  for (const auto& c : cases) {
    secret.clear();
    secret.setFocus();
    heard.clear();
    c.act();
    EXPECT_EQ(secret.text(), c.text) << c.name;
    const std::vector<Heard> events = HeardFrom(&secret);
    EXPECT_FALSE(events.empty()) << c.name << ": nothing was heard at all";
    for (const Heard& event : events) {
      for (const QChar character : event.text) {
        EXPECT_TRUE(character == mask || character == u'|') << c.name << ": " << event.text.toStdString();
      }
    }
  }

  id.clear();
  heard.clear();
  QTest::keyClicks(&id, "abc");
  std::vector<QString> id_texts;
  for (const Heard& event : HeardFrom(&id)) id_texts.push_back(event.text);
  EXPECT_EQ(id_texts, (std::vector<QString>{"a", "b", "c"}));

  secret.setText("");
  QTest::keyClicks(&secret, "S3nh4demo");
  orlavent::testing::ClickAndWait(*form_, "request_token");
  EXPECT_NE(server.last_request().find("&client_secret=S3nh4demo&"), std::string::npos) << server.last_request();
}

// The window's busy state is announced as the exchange begins to wait, and
// again as it ends.
TEST_F(Accessibility, TheWindowsBusyStateIsAnnouncedAsItChanges) {
  orlavent::testing::ScriptedServer server({{orlavent::testing::ScriptedServer::Stall{}}});
  Open(server.base_url());
  heard.clear();
  QTest::mouseClick(&Child<QPushButton>(*form_, "chamar"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections() == 1; }, 5000));
  std::vector<bool> busy;
  for (const Heard& event : HeardFrom(form_.get())) busy.push_back(event.busy);
  EXPECT_EQ(busy, std::vector<bool>{true});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->busy(); }, 10000));
  busy.clear();
  for (const Heard& event : HeardFrom(form_.get())) busy.push_back(event.busy);
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(boxes_.errors.size(), 1u);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
