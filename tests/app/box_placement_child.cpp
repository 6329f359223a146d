// Run by BoxPlacement.OnScreenAtEachScale as a program of its own, with the
// screen and the scale it sets for the whole process.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/box.hpp"
#include "app/shell.hpp"
#include "tests/fixture/recording_boxes.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

// Each kind of box, short and long, opens centred
// on the main window's screen and within its available area; opened
// details stay within it too, buttons included. Under a real X server (no
// window manager) with ORLAVENT_BOX_SHOTS set, each box is also saved as a
// picture of the whole screen in that folder.
TEST(BoxPlacement, EachBoxOnTheScreen) {
  const QString shots = qEnvironmentVariable("ORLAVENT_BOX_SHOTS");
  Shell shell("Projeto");
  TForm1 form(orlavent::Service{.base_url = "http://127.0.0.1:1/"}, shell);
  shell.SetMainWindow(&form);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QRect area = form.screen()->availableGeometry();
  const QString details = QString("POST /request_token HTTP/1.0\n").repeated(200);
  const struct {
    const char* name;
    bool error;
    QString text;
    bool open_details;
  } cases[] = {
      {"information_one_line", false, "Mensagem enviada", false},
      {"information_4096", false, QString("palavra ").repeated(512), false},
      {"error_one_line", true, "404 Not Found", false},
      {"error_4096", true, QString("erro ").repeated(819) + "e", false},
      {"error_details", true, "401 Unauthorized", true},
      {"error_4096_details", true, QString("erro ").repeated(819) + "e", true},
  };
  for (const auto& c : cases) {
    bool done = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
      auto* box = qobject_cast<Box*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      poll.stop();
      QTest::qWait(200);  // let the window system settle where it put the box
      const auto check = [&](const char* state) {
        const QRect frame = box->frameGeometry();
        std::printf("%s %s: box %d,%d %dx%d on %d,%d %dx%d\n", c.name, state, frame.x(), frame.y(), frame.width(),
                    frame.height(), area.x(), area.y(), area.width(), area.height());
        EXPECT_TRUE(area.contains(frame)) << c.name << " " << state;
        for (const QPushButton* button : box->findChildren<QPushButton*>()) {
          if (!button->isVisible()) continue;
          const QRect on_screen(button->mapToGlobal(QPoint(0, 0)), button->size());
          EXPECT_TRUE(area.contains(on_screen)) << c.name << " " << state << ": " << button->text().toStdString();
        }
        if (!shots.isEmpty()) box->screen()->grabWindow(0).save(shots + "/" + c.name + "_" + state + ".png");
        return frame;
      };
      const QRect frame = check("opened");
      // A text scrolls only when the box has run out of screen.
      if (frame.height() < area.height()) {
        EXPECT_FALSE(box->textScrolls()) << c.name;
      }
      EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 2) << c.name;
      EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 2) << c.name;
      if (c.open_details) {
        QPushButton* toggle = box->detailsButton();
        EXPECT_NE(toggle, nullptr);
        if (toggle != nullptr) {
          toggle->click();
          QTest::qWait(300);
          check("details");
          const QPlainTextEdit* view = box->detailsView();
          ASSERT_NE(view, nullptr);
          EXPECT_TRUE(view->isVisible()) << c.name;
          EXPECT_GE(view->height(), 3 * view->fontMetrics().lineSpacing()) << c.name;
        }
      }
      box->okButton()->click();
      done = true;
    });
    poll.start();
    if (c.error) {
      shell.Error(c.text, c.open_details ? details : QString());
    } else {
      shell.Information(c.text);
    }
    EXPECT_TRUE(done) << c.name;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orlavent::testing::RecordingBoxes last_resort;
  Application application(argc, argv, last_resort);
  return RUN_ALL_TESTS();
}
