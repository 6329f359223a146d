#include "app/shell.hpp"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/fixture/recording_boxes.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ErrorBoxText, AddsAPeriodAfterALetterOrDigitButNotAfterPunctuation) {
  const struct {
    QString message;
    QString shown;
  } cases[] = {
      {"404 Not Found", "404 Not Found."},
      {"503", "503."},
      {"Quem?", "Quem?."},
      {"Destino:", "Destino:."},
      {QString::fromUtf8("Sem conexão"), QString::fromUtf8("Sem conexão.")},
      {"Feito.", "Feito."},
      {"Pare!", "Pare!"},
      {"(nada)", "(nada)"},
      {"a,", "a,"},
      {"espaço ", "espaço "},
      {"a-", "a-"},
      {"a*", "a*"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message.toStdString();
}

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDot) {
  EXPECT_EQ(ApplicationTitle("/usr/local/bin/Project1"), "Project1");
  EXPECT_EQ(ApplicationTitle("/opt/a.b/Orlavent Teste.v2.bin"), "Orlavent Teste");
  EXPECT_EQ(ApplicationTitle("Project1.exe"), "Project1");
  EXPECT_EQ(ApplicationTitle(".oculto"), "");
}

// Runs `show` and, as soon as a modal box is up, reads and closes it.
struct SeenBox {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  bool modal = false;
  bool button_icons = false;
};

SeenBox ShowAndClose(const std::function<void()>& show) {
  SeenBox seen;
  bool closed = false;
  // The box may come at once or once a worker's exchange has ended: look
  // for it until it is there. The timer dies with this frame.
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    poll.stop();
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.modal = box->isModal();
    for (QAbstractButton* button : box->buttons()) {
      seen.buttons << button->text().remove(u'&');
      seen.button_icons = seen.button_icons || !button->icon().isNull();
    }
    box->button(QMessageBox::Ok)->click();
    closed = true;
  });
  poll.start();
  show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 60000)) << "no box was shown";
  return seen;
}

TEST(Shell, InformationBoxShowsTheTextWithOkAndNoIcon) {
  Shell shell("Projeto");
  const SeenBox seen = ShowAndClose([&] { shell.Information("Mensagem enviada"); });
  EXPECT_EQ(seen.title, "Projeto");
  EXPECT_EQ(seen.text, "Mensagem enviada");
  EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
  EXPECT_EQ(seen.buttons, QStringList{"OK"});
  EXPECT_FALSE(seen.button_icons);
  EXPECT_TRUE(seen.modal);
}

TEST(Shell, ErrorBoxShowsTheMessageWithTheStopIcon) {
  Shell shell("Projeto");
  QWidget window;
  shell.SetMainWindow(&window);
  const SeenBox seen = ShowAndClose([&] { shell.Error("404 Not Found"); });
  EXPECT_EQ(seen.title, "Projeto");
  EXPECT_EQ(seen.text, "404 Not Found.");
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, QStringList{"OK"});
  EXPECT_TRUE(seen.modal);
}

TEST(Shell, ClosingTheInformationBoxGivesTheFocusBack) {
  orlavent::testing::ScriptedServer server(
      {orlavent::testing::Answer(orlavent::testing::HttpReply("<orlavent><msg>ok</msg></orlavent>"))});
  Shell shell("Projeto");
  TForm1 form(orlavent::Service{.base_url = server.base_url()}, shell);
  shell.SetMainWindow(&form);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  auto* call = &orlavent::testing::Child<QPushButton>(form, "chamar");
  call->setFocus();
  const SeenBox seen = ShowAndClose([&] { call->click(); });
  EXPECT_EQ(seen.text, "ok");
  // Offscreen there is no window manager to give the window back its
  // activation; what the shell owes is that the window's focus is unmoved.
  EXPECT_EQ(form.focusWidget(), call);
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(QApplication::focusWidget(), call);
}

// The test program runs inside the shell's Application (see main below),
// whose boxes forward to this recorder while a test wants them.
struct RecordingBoxes : Boxes {
  void Information(const QString&) override {}
  void Error(const QString& message) override { errors << message; }
  QStringList errors;
};
RecordingBoxes last_resort_boxes;

TEST(Shell, TheLastResortCatchesWhatEscapesAHandler) {
  struct Thrower : QObject {
    bool event(QEvent*) override { throw std::runtime_error("falhou fora da guarda"); }
  } thrower;
  QEvent event(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &event));
  EXPECT_EQ(last_resort_boxes.errors, QStringList{"falhou fora da guarda"});
}

// Run by the test below in a copy of this program under another file name:
// shows both boxes the way the program does and prints their captions.
TEST(ShellUnderAnotherName, Child) {
  if (qEnvironmentVariableIsEmpty("ORLAVENT_SHELL_CHILD")) GTEST_SKIP() << "run by RunUnderAnotherName";
  orlavent::testing::ScriptedServer server(
      {orlavent::testing::Answer(orlavent::testing::HttpReply("<oauth><access_token>t</access_token></oauth>")),
       orlavent::testing::Answer(orlavent::testing::HttpReply("", "HTTP/1.1 500 Erro"))});
  Shell shell(ApplicationTitle(QCoreApplication::arguments().value(0)));
  TForm1 form(orlavent::Service{.base_url = server.base_url()}, shell);
  shell.SetMainWindow(&form);
  form.show();
  auto* button = &orlavent::testing::Child<QPushButton>(form, "request_token");
  const SeenBox information = ShowAndClose([&] { button->click(); });
  const SeenBox error = ShowAndClose([&] { button->click(); });
  std::printf("information=[%s] error=[%s:%s] window=[%s]\n", qPrintable(information.title), qPrintable(error.title),
              qPrintable(error.text), qPrintable(form.windowTitle()));
}

TEST(ShellUnderAnotherName, RunUnderAnotherName) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString copy = QDir(folder.path()).filePath("Orlavent Teste.v2.bin");
  ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("ORLAVENT_SHELL_CHILD", "1");
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(environment);
  child.start(copy, {"--gtest_filter=ShellUnderAnotherName.Child"});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("information=[Orlavent Teste] error=[Orlavent Teste:500 Erro.] window=[Form1]"))
      << output.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  Application application(argc, argv, last_resort_boxes);
  return RUN_ALL_TESTS();
}
