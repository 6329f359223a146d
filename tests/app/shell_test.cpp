#include "app/shell.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>

#include <gtest/gtest.h>

#include "api/charset.hpp"
#include "api/error.hpp"
#include "app/box.hpp"
#include "tests/fixture/recording_boxes.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

using namespace std::chrono_literals;

// The folders go first, so the dot in "/opt/a.b" does not count. What is left is cut at its first
// dot, not its last: "Orlavent Teste.v2.bin" gives "Orlavent Teste", and a name that begins with a
// dot gives an empty title.
TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDot) {
  EXPECT_EQ(ApplicationTitle("/usr/local/bin/Project1"), "Project1");
  EXPECT_EQ(ApplicationTitle("/opt/a.b/Orlavent Teste.v2.bin"), "Orlavent Teste");
  EXPECT_EQ(ApplicationTitle("Project1.exe"), "Project1");
  EXPECT_EQ(ApplicationTitle(".oculto"), "");
}

// Runs `show` and, as soon as a modal box is up, reads and closes it.
struct SeenBox {
  QString title, text;
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  bool modal = false;
  bool button_icons = false;
  QString details;                // the box's details
  QStringList detail_views;       // the text views that show them
  // The system's fixed-width font, whose "i" and "W" are as wide: not the
  // font database's fixed-pitch flag, which some monospaced fonts lack.
  bool details_fixed_width = false;
};

SeenBox ShowAndClose(const std::function<void()>& show) {
  SeenBox seen;
  bool closed = false;
  // The box may come at once or once a worker's exchange has ended: look
  // for it until it is there. The timer dies with this frame.
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    auto* box = qobject_cast<Box*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    poll.stop();
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.format = box->textFormat();
    seen.icon = box->icon();
    seen.modal = box->isModal();
    for (const QPushButton* button : box->findChildren<QPushButton*>()) {
      seen.buttons << button->text().remove(u'&');
      seen.button_icons = seen.button_icons || !button->icon().isNull();
    }
    seen.details = box->details();
    for (const QPlainTextEdit* view : box->findChildren<QPlainTextEdit*>()) {
      seen.detail_views << view->toPlainText();
      const QFontMetrics metrics(view->font());
      seen.details_fixed_width = view->font() == QFontDatabase::systemFont(QFontDatabase::FixedFont) &&
                                 metrics.horizontalAdvance(u'i') == metrics.horizontalAdvance(u'W');
    }
    box->okButton()->click();
    closed = true;
  });
  poll.start();
  show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 60000)) << "no box was shown";
  return seen;
}

// No main window is set, so the box has to work without one.
TEST(Shell, InformationBoxShowsTheTextWithOkAndNoIcon) {
  Shell shell("Projeto");
  const SeenBox seen = ShowAndClose([&] { shell.Information("Mensagem enviada"); });
  EXPECT_EQ(seen.title, "Projeto");
  EXPECT_EQ(seen.text, "Mensagem enviada");
  EXPECT_EQ(seen.format, Qt::PlainText);
  EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
  EXPECT_EQ(seen.buttons, QStringList{"OK"});
  EXPECT_FALSE(seen.button_icons);
  EXPECT_TRUE(seen.modal);
}

TEST(Shell, ErrorBoxShowsTheMessageWithTheStopIcon) {
  Shell shell("Projeto");
  QWidget window;
  shell.SetMainWindow(&window);
  // The message comes as the presenter made it, period and all: the box adds nothing.
  const SeenBox seen = ShowAndClose([&] { shell.Error("404 Not Found", {}); });
  EXPECT_EQ(seen.title, "Projeto");
  EXPECT_EQ(seen.text, "404 Not Found");
  EXPECT_EQ(seen.format, Qt::PlainText);
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, QStringList{"OK"});
  EXPECT_TRUE(seen.modal);
}

// A failed action's error box carries the record of its exchange behind
// its details button, whole and in a fixed-pitch font; the message stays
// what it was, and a success's information box has no details.
TEST(Shell, TheErrorBoxShowsTheFailedExchangeBehindItsDetailsButton) {
  using orlavent::testing::Answer;
  using orlavent::testing::HttpReply;
  // The body covers three cases: "á" as a single Windows-1252 byte, 5000 letters to go past the
  // limit on a box's text, and an echo of the token typed below, which has to be masked in the
  // reply as well as in the request.
  const std::string body = orlavent::Utf8ToCp1252("<erro><msg>Destino inválido</msg><pad>") + std::string(5000, 'p') +
                           "</pad><eco>tok-da-janela-77</eco></erro>";
  // The answers are used in order: the first click succeeds and the second is refused.
  orlavent::testing::ScriptedServer server(
      {Answer(HttpReply("<orlavent><msg>ok</msg></orlavent>")),
       Answer(HttpReply(body, "HTTP/1.1 400 Bad Request", "Content-Type: text/xml\r\n"))});
  Shell shell("Projeto");
  TForm1 form(orlavent::Service{.base_url = server.base_url()}, shell);
  shell.SetMainWindow(&form);
  form.show();
  orlavent::testing::Child<QLineEdit>(form, "access_token").setText("tok-da-janela-77");
  auto& call = orlavent::testing::Child<QPushButton>(form, "chamar");

  const SeenBox information = ShowAndClose([&] { call.click(); });
  EXPECT_EQ(information.text, "ok");
  EXPECT_EQ(information.details, "");
  EXPECT_TRUE(information.detail_views.empty());
  EXPECT_EQ(information.buttons, QStringList{"OK"});

  const SeenBox error = ShowAndClose([&] { call.click(); });
  EXPECT_EQ(error.text, "400 Bad Request.");
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  EXPECT_FALSE(error.button_icons);
  ASSERT_EQ(error.detail_views.size(), 1);
  EXPECT_TRUE(error.details_fixed_width);
  EXPECT_EQ(error.detail_views.front(), error.details);
  // The whole record, past the 4,096 characters a box's text is cut at.
  EXPECT_GT(error.details.size(), 5000);
  // Content-Length counts the body as it was sent, with the token still in it, so it is larger
  // than the masked body shown. Latin-1 and Windows-1252 have the same code for "á", which is why
  // fromLatin1 can read these bytes. The record shows each line end as a single "\n".
  const QString reply = "HTTP/1.1 400 Bad Request\nContent-Type: text/xml\nContent-Length: " +
                        QString::number(body.size()) + "\n\n" + QString::fromLatin1(body).replace("tok-da-janela-77", "****");
  EXPECT_TRUE(error.details.contains(reply)) << error.details.toStdString();
  EXPECT_TRUE(error.details.contains("POST /voz/call HTTP/1.0\nHost: 127.0.0.1\n")) << error.details.toStdString();
  EXPECT_TRUE(error.details.contains("access_token=****&origem=&destino=&format=xml&")) << error.details.toStdString();
  // Only the beginning of the token is searched for, so a token masked in part fails too.
  EXPECT_FALSE(error.details.contains("tok-da-janela")) << error.details.toStdString();
  // The button for the details, in Portuguese like the rest of the box.
  EXPECT_EQ(error.buttons, (QStringList{"OK", "Mostrar detalhes..."})) << error.buttons.join(" | ").toStdString();
}

// The details as a keyboard and screen reader user reaches them: Tab from OK
// lands in them once they are open; they are named "Detalhes", read-only,
// and their lines are walked and selected by the arrow keys.
TEST(Shell, TheDetailsAreReachedByTabFromOkAndReadLineByLine) {
  Shell shell("Projeto");
  QWidget window;
  shell.SetMainWindow(&window);
  const QString details = "POST /voz/call HTTP/1.0\nHost: 127.0.0.1\n\nHTTP/1.1 400 Bad Request\n";
  bool checked = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    auto* box = qobject_cast<Box*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    poll.stop();
    struct Closer {
      Box* box;
      ~Closer() { box->okButton()->click(); }  // however the checks end
    } closer{box};
    QPlainTextEdit* view = box->detailsView();
    ASSERT_NE(view, nullptr);
    QPushButton* ok = box->okButton();
    EXPECT_EQ(box->focusWidget(), ok);
    for (QPushButton* button : {ok, box->detailsButton()}) {
      EXPECT_TRUE(QAccessible::queryAccessibleInterface(button)->relations(QAccessible::Controlled).isEmpty())
          << button->text().toStdString();
    }
    // Closed, the details are skipped; open, Tab goes from OK into them.
    QTest::keyClick(ok, Qt::Key_Tab);
    EXPECT_EQ(box->focusWidget(), box->detailsButton());
    QTest::keyClick(box->detailsButton(), Qt::Key_Space);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(box->detailsButton()->text(), QString::fromUtf8("Ocultar detalhes..."));
    QTest::keyClick(box->detailsButton(), Qt::Key_Tab);
    ASSERT_EQ(box->focusWidget(), ok);
    QTest::keyClick(ok, Qt::Key_Tab);
    ASSERT_EQ(box->focusWidget(), view);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Detalhes");
    EXPECT_TRUE(accessible->state().focusable);
    EXPECT_TRUE(accessible->state().readOnly);
    EXPECT_TRUE(accessible->state().selectableText);
    EXPECT_TRUE(accessible->state().multiLine);
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    int start = 0, end = 0;
    const auto line = [&] { return text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end); };
    EXPECT_EQ(line().trimmed(), "POST /voz/call HTTP/1.0");
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(line().trimmed(), "Host: 127.0.0.1");
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(view->textCursor().selectedText(), QString("Host: 127.0.0.1") + QChar::ParagraphSeparator);
    QTest::keyClicks(view, "x");
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(view->toPlainText(), details);
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_EQ(box->focusWidget(), box->detailsButton());
    checked = true;
  });
  poll.start();
  shell.Error("400 Bad Request", details);
  EXPECT_TRUE(checked);
}

// The error box as the operator reads it when a field holds a character
// that Windows-1252 cannot: its exact text, nothing on the wire, every field
// as it was.
TEST(Shell, AFieldWindows1252CannotHoldIsRefusedInTheErrorBox) {
  // Lines and positions count from 1: eleven characters stand before the emoji in the first text,
  // which gives position 12. The emoji is named as one code point, U+1F600, although it takes two
  // UTF-16 units. The box names the field by its label, "Mensagem" for sms and "De" for de_sms.
  const struct {
    const char* field;
    QString text;
    QString shown;
  } cases[] = {
      {"sms", QString::fromUtf8("Teste da AP😀I"),
       QString::fromUtf8("O campo Mensagem contém um caractere que não pode ser enviado: 😀 (U+1F600), linha 1, posição 12.")},
      {"de_sms", QString::fromUtf8("Д"),
       QString::fromUtf8("O campo De contém um caractere que não pode ser enviado: Д (U+0414), linha 1, posição 1.")},
  };
  for (const auto& c : cases) {
    // An answer is ready although none should be asked for: a request sent in spite of the
    // character would bring up "ok" and fail the comparison of the text.
    orlavent::testing::ScriptedServer server({orlavent::testing::Answer(orlavent::testing::HttpReply("<orlavent><msg>ok</msg></orlavent>"))});
    Shell shell("Projeto");
    TForm1 form(orlavent::Service{.base_url = server.base_url()}, shell);
    shell.SetMainWindow(&form);
    form.show();
    // The message is a multi-line edit and the other field a single-line one, so each is looked up
    // by its own class.
    if (std::string_view(c.field) == "sms") {
      orlavent::testing::Child<QPlainTextEdit>(form, "sms").setPlainText(c.text);
    } else {
      orlavent::testing::Child<QLineEdit>(form, c.field).setText(c.text);
    }
    // Taken after the text is set and before the click, so it includes the refused character,
    // which must still be there afterwards.
    const auto before = orlavent::testing::FieldTexts(form);
    auto& send = orlavent::testing::Child<QPushButton>(form, "enviar_sms");
    const SeenBox seen = ShowAndClose([&] { send.click(); });
    EXPECT_EQ(seen.text, c.shown) << c.field;
    EXPECT_EQ(seen.icon, QMessageBox::Critical) << c.field;
    EXPECT_EQ(seen.details, "") << c.field;
    EXPECT_EQ(server.connections(), 0u) << c.field;
    EXPECT_EQ(orlavent::testing::FieldTexts(form), before) << c.field;
  }
}

TEST(BoxText, CutsPastFourThousandNinetySixCharactersAndSaysHowLongTheTextWas) {
  const QString a4095(4095, u'a'), a4096(4096, u'a');
  const QString smile = QString::fromUtf8("\U0001F600");  // one character, two UTF-16 units
  const struct {
    QString text;
    QString shown;
  } cases[] = {
      {a4096, a4096},
      {a4096 + u'b', a4096 + "\n(texto cortado: 4097 caracteres ao todo)"},
      {a4096 + QString(1000000 - 4096, u'z'), a4096 + "\n(texto cortado: 1000000 caracteres ao todo)"},
      {a4095 + smile, a4095 + smile},  // 4096 characters in 4097 units
      {a4095 + smile + u'b', a4095 + smile + "\n(texto cortado: 4097 caracteres ao todo)"},
      {QString::fromUtf8("ç").repeated(5000), QString::fromUtf8("ç").repeated(4096) + "\n(texto cortado: 5000 caracteres ao todo)"},
  };
  for (const auto& c : cases) EXPECT_EQ(BoxText(c.text).toStdString(), c.shown.toStdString()) << c.text.size();

  // The error box cuts the message as the presenter made it, period included.
  Shell shell("Projeto");
  QWidget window;
  shell.SetMainWindow(&window);
  const std::pair<QString, QString> errors[] = {
      {a4095 + u'.', a4095 + u'.'},
      {a4095 + "b.", a4095 + "b\n(texto cortado: 4097 caracteres ao todo)"},  // the period made it long
  };
  for (const auto& [message, shown] : errors) {
    EXPECT_EQ(ShowAndClose([&] { shell.Error(message, {}); }).text.toStdString(), shown.toStdString()) << message.size();
  }
}

// Makes text fit for the content of an XML element. It goes through the original once, so an "&"
// that is already part of an entity is escaped as well: "&lt;" becomes "&amp;lt;", which a parser
// turns back into "&lt;". Quotes stay as they are, so the result is not fit for attribute values.
std::string XmlEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '&') escaped += "&amp;";
    else if (c == '<') escaped += "&lt;";
    else if (c == '>') escaped += "&gt;";
    else escaped += c;
  }
  return escaped;
}

TEST(Shell, WhatAServerSendsIsShownCharacterForCharacter) {
  using orlavent::testing::Answer;
  using orlavent::testing::HttpReply;
  for (const std::string text : {"<b>x</b>", "&lt;", "<a href=\"x\">y</a>"}) {
    const QString qtext = QString::fromStdString(text);
    const struct {
      const char* button;
      std::string reply;
      QString shown;
    } routes[] = {
        {"request_token", HttpReply("<oauth><access_token>" + XmlEscaped(text) + "</access_token></oauth>"),
         "Login realizado com sucesso, seu access_token e: " + qtext},
        {"enviar_sms", HttpReply("<orlavent><msg>" + XmlEscaped(text) + "</msg></orlavent>"), qtext},
        {"chamar", HttpReply("", "HTTP/1.1 404 " + text), QString::fromStdString("404 " + text + (static_cast<unsigned char>(text.back()) > '.' ? "." : ""))},
    };
    for (const auto& route : routes) {
      orlavent::testing::ScriptedServer server({Answer(route.reply)});
      Shell shell("Projeto");
      TForm1 form(orlavent::Service{.base_url = server.base_url()}, shell);
      shell.SetMainWindow(&form);
      form.show();
      auto& button = orlavent::testing::Child<QPushButton>(form, route.button);
      const SeenBox seen = ShowAndClose([&] { button.click(); });
      EXPECT_EQ(seen.text, route.shown) << route.button;
      EXPECT_EQ(seen.format, Qt::PlainText) << route.button;
    }
  }
}

TEST(Shell, ALongTokenIsCutInTheBoxAndWholeInTheField) {
  // 6000 characters, each one byte in the Latin-1 reply, though "ã" takes two in UTF-8; a limit
  // that counted UTF-8 bytes would cut too early.
  const QString token = QString::fromUtf8("ã").repeated(3000) + QString(3000, u't');
  orlavent::testing::ScriptedServer server({orlavent::testing::Answer(
      orlavent::testing::HttpReply("<oauth><access_token>" + token.toLatin1().toStdString() + "</access_token></oauth>"))});
  Shell shell("Projeto");
  TForm1 form(orlavent::Service{.base_url = server.base_url()}, shell);
  shell.SetMainWindow(&form);
  form.show();
  const SeenBox seen = ShowAndClose([&] { orlavent::testing::Child<QPushButton>(form, "request_token").click(); });
  const QString information = "Login realizado com sucesso, seu access_token e: " + token;
  // The sentence before the token counts too: its 49 characters leave room for 4047 of the token,
  // and the notice says 6049. left() counts UTF-16 units, which equal characters here because the
  // text has no surrogate pairs.
  EXPECT_EQ(seen.text, information.left(4096) + QString("\n(texto cortado: %1 caracteres ao todo)").arg(information.size()));
  EXPECT_EQ(orlavent::testing::Child<QLineEdit>(form, "access_token").text(), token);
}

// What a context menu lists, without accelerators and shortcut columns.
QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    // Qt puts the shortcut after a tab in the action's text, so "&Desfazer\tCtrl+Z" is listed as
    // "Desfazer".
    if (!action->isSeparator()) texts << action->text().remove(u'&').section(u'\t', 0, 0);
  }
  // createStandardContextMenu leaves the menu to its caller, so it is deleted here once its texts
  // are copied. The pointer passed in is no longer valid after the call.
  delete menu;
  return texts;
}

// The two edit classes build their menus separately, so both are checked, for the same entries in
// the same order.
TEST(QtTexts, TheEditsContextMenuReadsInPortuguese) {
  Shell shell("Projeto");
  TForm1 form(orlavent::Service{.base_url = "http://127.0.0.1:1/"}, shell);
  const QStringList portuguese = {"Desfazer", "Refazer", "Recortar", "Copiar", "Colar", "Excluir", "Selecionar tudo"};
  EXPECT_EQ(MenuTexts(orlavent::testing::Child<QLineEdit>(form, "client_id").createStandardContextMenu()), portuguese);
  EXPECT_EQ(MenuTexts(orlavent::testing::Child<QPlainTextEdit>(form, "sms").createStandardContextMenu()), portuguese);
}

TEST(QtTexts, WithoutTheTranslationTheProgramGoesOnInEnglishAndSaysSo) {
  QTranslator translator;
  ::testing::internal::CaptureStderr();
  const bool installed = InstallQtTranslation(translator, "/nenhuma/pasta");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(installed);
  EXPECT_TRUE(translator.isEmpty());
  // One newline means one complete line: the failure is reported, but only once.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("/nenhuma/pasta/qtbase_pt_BR.qm"), std::string::npos) << said;
}

// What the child says: its core file limits, then "closing" (in text mode,
// so CR LF on Windows, which has no core files).
#ifdef _WIN32
constexpr char kClosingLine[] = "closing\r\n";
// All that the child may write to standard output; the test compares the whole of it, so an extra
// line fails.
constexpr char kChildSaid[] = "closing\r\n";
#else
constexpr char kClosingLine[] = "closing\n";
// The zeros are the soft and the hard limit as the child reads them once its window is up.
constexpr char kChildSaid[] = "core 0 0\nclosing\n";
#endif

// The stalled server keeps the exchange open, so the child has to end with a request still
// waiting. The time runs from the moment its "closing" line is read to the end of the process.
TEST(Program, ClosingTheWindowDuringAStallEndsItWithinASecond) {
  orlavent::testing::ScriptedServer server({{orlavent::testing::ScriptedServer::Stall{}}});
#ifndef _WIN32
  // The child may dump core as far as this process may; the program itself
  // turns that off, since its window holds the secret.
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  // A process may raise its soft limit as far as its hard limit without privileges, and a child
  // inherits both. Without this step a soft limit of 0 in the child could simply come from this
  // process.
  core.rlim_cur = core.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
#endif
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(environment);
  child.start(PROGRAM_CHILD_PATH, {QString::fromStdString(server.base_url())});
  ASSERT_TRUE(child.waitForStarted(10000));
  // Output can arrive in pieces, so it is gathered until the closing line is complete. The wait
  // fails after 20 s without new output, or when the child ends, and the assertion below then
  // shows what came. Whatever is printed later is added to the same buffer.
  QByteArray said;
  while (!said.contains(kClosingLine) && child.waitForReadyRead(20000)) said += child.readAllStandardOutput();
  const auto closing = std::chrono::steady_clock::now();
  ASSERT_TRUE(said.contains(kClosingLine)) << said.toStdString();
  EXPECT_EQ(server.connections(), 1u) << "the exchange was under way";
  const bool ended = child.waitForFinished(5000);
  const auto took = std::chrono::steady_clock::now() - closing;
  // The time is already taken. A child that hangs is killed and waited for before the assertion
  // leaves the test.
  if (!ended) child.kill(), child.waitForFinished();
  ASSERT_TRUE(ended);
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);
  said += child.readAllStandardOutput();
  EXPECT_EQ(said, kChildSaid);
  const QByteArray errors = child.readAllStandardError();
  // The missing-translation test shows that the warning names this file, so its absence means the
  // child gave no such warning.
  EXPECT_FALSE(errors.contains("qtbase_pt_BR")) << errors.toStdString();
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
  // Unlike a mouse press, click() does not move the focus to the button, so it has to be put there
  // first.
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
// whose last-resort boxes are this recorder.
orlavent::testing::RecordingBoxes last_resort_boxes;

TEST(Shell, TheLastResortCatchesWhatEscapesAHandler) {
  struct Thrower : QObject {
    bool event(QEvent*) override { throw std::runtime_error("falhou fora da guarda"); }
  } thrower;
  QEvent event(QEvent::User);
  EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &event));
  EXPECT_EQ(last_resort_boxes.errors, std::vector<QString>{"falhou fora da guarda."});
}

// A copy of the program under another file name: both boxes take their
// title from it, the window keeps its own.
TEST(ShellUnderAnotherName, BothBoxesAreTitledWithTheProgramsFileName) {
  orlavent::testing::ScriptedServer server(
      {orlavent::testing::Answer(orlavent::testing::HttpReply("<oauth><access_token>t</access_token></oauth>")),
       orlavent::testing::Answer(orlavent::testing::HttpReply("", "HTTP/1.1 500 Erro"))});
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString copy = QDir(folder.path()).filePath("Orlavent Teste.v2.bin");
  ASSERT_TRUE(QFile::copy(TITLE_CHILD_PATH, copy));
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(environment);
  child.start(copy, {QString::fromStdString(server.base_url())});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << child.readAllStandardError().toStdString();
  // The child writes in text mode: CR LF on Windows.
#ifdef _WIN32
  EXPECT_EQ(output, "information=[Orlavent Teste] error=[Orlavent Teste:500 Erro.] window=[Form1]\r\n");
#else
  EXPECT_EQ(output, "information=[Orlavent Teste] error=[Orlavent Teste:500 Erro.] window=[Form1]\n");
#endif
}

// Each kind of box, short and long, opens centred on the main window's
// screen and within its available area, at each scale: a program of its own
// (box_placement_child.cpp), since the screen and the scale are set for the
// whole process.
TEST(BoxPlacement, OnScreenAtEachScale) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString config = QDir(folder.path()).filePath("screen.json");
  {
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"windowFrameMargins": false, "screens": [{"name": "laptop", "x": 0, "y": 0,
                  "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  }
  for (const char* scale : {"1", "1.5"}) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // By a name relative to the child's folder: Qt splits the platform's
    // arguments at every ":", a drive letter's too.
    environment.insert("QT_QPA_PLATFORM", "offscreen:configfile=screen.json");
    environment.insert("QT_SCALE_FACTOR", scale);
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(folder.path());
    child.start(BOX_PLACEMENT_CHILD_PATH, {});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << "scale " << scale << "\n" << output.toStdString();
    EXPECT_TRUE(output.contains("error_details details: box")) << output.toStdString();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the Application is made, since Qt chooses its platform then. A platform given from
  // outside is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  // Lives until the tests have run, because widgets need an application object. The recorder it is
  // given is a global and outlives it.
  Application application(argc, argv, last_resort_boxes);
  return RUN_ALL_TESTS();
}
