#include "ui/ApiOrlaventTeste.hpp"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAccessible>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <map>

#include <gtest/gtest.h>

#include "tests/fixture/recording_boxes.hpp"
#include "ui/text.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "tests/fixture/system_text.hpp"

namespace {

using namespace std::chrono_literals;
using orlavent::testing::Answer;
using orlavent::testing::HttpReply;
using orlavent::testing::RecordingBoxes;
using orlavent::testing::ScriptedServer;
using orlavent::testing::SystemText;
using orlavent::testing::XmlMessage;

std::string TokenReply(const std::string& token) {
  return HttpReply("<oauth><access_token>" + token + "</access_token></oauth>");
}

// The form line of the last request the server received.
std::string LastBody(const ScriptedServer& server) {
  const std::string request = server.last_request();
  const std::size_t body = request.find("\r\n\r\n");
  // Skips the 4 bytes of the blank line and drops the 2 bytes after the form line: for 59 bytes
  // with the blank line found at 50, it takes 59 - 50 - 6 = 3 bytes from 54. A request without a
  // blank line gives an empty string.
  return body == std::string::npos ? "" : request.substr(body + 4, request.size() - body - 6);
}

TEST(Text, EveryWindows1252ByteBecomesItsCharacterAndBack) {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
  const QString wide = FromCp1252(bytes);
  // One character for each byte, which lets the checks below use the byte value as the index; the
  // test stops here if the sizes differ, before any lookup out of range.
  ASSERT_EQ(wide.size(), 256);
  EXPECT_EQ(wide.mid(0x41, 2), "AB");
  EXPECT_EQ(wide[0x80], QChar(0x20AC));  // euro sign
  EXPECT_EQ(wide[0x81], QChar(0x0081));  // unassigned: kept
  EXPECT_EQ(wide[0x9F], QChar(0x0178));  // Y with diaeresis
  EXPECT_EQ(wide[0xE7], QChar(0x00E7));  // c with cedilla
  EXPECT_EQ(ToCp1252(wide), bytes);
}

class Window : public ::testing::Test {
 protected:
  // A second call replaces the window but keeps boxes_, so boxes from earlier windows stay
  // recorded. The ASSERT leaves only this function: the calling test goes on after a failure here.
  void Open(const std::string& base_url, std::chrono::milliseconds reply_limit = 10s) {
    form_ = std::make_unique<TForm1>(
        orlavent::Service{.base_url = base_url, .connect_limit = 10s, .reply_limit = reply_limit}, boxes_);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }

  // The pointer belongs to the form and is dead after the next Open. The type defaults to a line
  // edit; the memo, buttons and labels need theirs named.
  template <class T = QLineEdit>
  T* Find(const char* name) const {
    return &orlavent::testing::Child<T>(*form_, name);
  }

  void Click(const char* button) const { orlavent::testing::ClickAndWait(*form_, button); }

  // Goes through key events after clearing, as an operator would, whereas setText bypasses them;
  // that matters where the window shuts input out.
  void Type(const char* field, const QString& text) const {
    Find(field)->clear();
    QTest::keyClicks(Find(field), text);
  }

  // Every text the operator can edit, by field name.
  std::map<QString, QString> Fields() const { return orlavent::testing::FieldTexts(*form_); }

  // Declared before form_ and so destroyed after it, because the form is built with these boxes
  // and shows its messages through them.
  RecordingBoxes boxes_;
  // Empty until Open; the helpers above dereference it unchecked, so Open has to come before them
  // in each test.
  std::unique_ptr<TForm1> form_;
};

TEST_F(Window, MatchesTheDesignedLayout) {
  Open("http://127.0.0.1:1/");
  EXPECT_EQ(form_->objectName(), "Form1");
  EXPECT_EQ(form_->windowTitle(), "Form1");
  EXPECT_EQ(form_->size(), QSize(570, 426));
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
  EXPECT_FALSE(form_->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(form_->windowFlags() & Qt::WindowCloseButtonHint);

  // Positions are relative to the named parent, so a control inside a group box counts from the
  // box's corner, not the window's.
  const struct {
    const char* name;
    const char* kind;
    const char* parent;
    QRect geometry;  // labels: only the position binds, they size to their text
    QString text;
  } controls[] = {
      {"Label1", "QLabel", "Form1", {16, 44, 39, 13}, "client_id"},
      {"Label2", "QLabel", "Form1", {200, 45, 60, 13}, "client_secret"},
      {"Label3", "QLabel", "Form1", {16, 76, 67, 13}, "access_token"},
      {"Label4", "QLabel", "Form1", {15, 4, 292, 29}, "1 - Obter o access_token"},
      {"Label5", "QLabel", "Form1", {15, 124, 509, 29}, "2 - Use as funcionalidades da API Orlavent"},
      {"client_id", "QLineEdit", "Form1", {64, 41, 121, 21}, ""},
      {"client_secret", "QLineEdit", "Form1", {270, 42, 147, 21}, ""},
      {"access_token", "QLineEdit", "Form1", {88, 72, 457, 21}, ""},
      {"request_token", "QPushButton", "Form1", {432, 42, 113, 25}, "request_token"},
      {"GroupBox1", "QGroupBox", "Form1", {16, 168, 529, 129}, "Enviar Mensage"},
      {"Label6", "QLabel", "GroupBox1", {256, 26, 17, 13}, "De:"},
      {"d", "QLabel", "GroupBox1", {256, 74, 25, 13}, "Para:"},
      {"sms", "QPlainTextEdit", "GroupBox1", {16, 24, 233, 89}, "Teste da API Orlavent"},
      {"enviar_sms", "QPushButton", "GroupBox1", {408, 56, 105, 25}, "Enviar como SMS"},
      {"enviar_voz", "QPushButton", "GroupBox1", {408, 88, 105, 25}, "Enviar como VOZ"},
      {"de_sms", "QLineEdit", "GroupBox1", {256, 43, 121, 21}, ""},
      {"para_sms", "QLineEdit", "GroupBox1", {256, 92, 121, 21}, ""},
      {"GroupBox2", "QGroupBox", "Form1", {16, 320, 529, 65}, "Realizar chamadas"},
      {"Label7", "QLabel", "GroupBox2", {16, 32, 36, 13}, "Origem:"},
      {"Label8", "QLabel", "GroupBox2", {198, 32, 39, 13}, "Destino:"},
      {"origem", "QLineEdit", "GroupBox2", {60, 29, 121, 21}, ""},
      {"destino", "QLineEdit", "GroupBox2", {241, 29, 121, 21}, ""},
      {"chamar", "QPushButton", "GroupBox2", {376, 27, 137, 25}, "Realizar Chamada"},
  };
  for (const auto& c : controls) {
    const QWidget* widget = Find<QWidget>(c.name);
    // className() gives the exact class, so a subclass that declares its own meta-object would
    // fail even though the casts below accept it.
    EXPECT_STREQ(widget->metaObject()->className(), c.kind) << c.name;
    EXPECT_EQ(widget->parentWidget()->objectName(), c.parent) << c.name;
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      EXPECT_EQ(widget->pos(), c.geometry.topLeft()) << c.name;
      // Sized to its text in whatever font the machine gives: never past the
      // edge of what holds it, never over another control.
      EXPECT_LE(widget->geometry().right(), widget->parentWidget()->width()) << c.name;
      // Only siblings share the label's coordinates; children of another group box would be
      // compared in the wrong system.
      for (const QWidget* other : widget->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != widget && other->isVisible()) {
          EXPECT_FALSE(widget->geometry().intersects(other->geometry())) << c.name << " over " << other->objectName().toStdString();
        }
      }
      text = label->text();
    } else {
      EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
    }
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
      text = button->text();
      // A default button in a dialog would be pressed by Enter in a field, and the fields must
      // send nothing on Enter.
      EXPECT_FALSE(button->autoDefault() || button->isDefault()) << c.name;
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
      text = edit->text();
      // QLineEdit stops at 32767 characters by default and would cut a longer pasted token without
      // a word.
      EXPECT_EQ(edit->maxLength(), std::numeric_limits<int>::max()) << c.name;
    }
    if (const auto* box = qobject_cast<const QGroupBox*>(widget)) text = box->title();
    if (const auto* memo = qobject_cast<const QPlainTextEdit*>(widget)) text = memo->toPlainText();
    EXPECT_EQ(text, c.text) << c.name;
  }

  EXPECT_EQ(Find("client_secret")->echoMode(), QLineEdit::Password);
  const auto* memo = Find<QPlainTextEdit>("sms");
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  EXPECT_EQ(Find<QLabel>("Label1")->font().pixelSize(), 11);
  EXPECT_EQ(Find<QLabel>("Label4")->font().pixelSize(), 24);
  EXPECT_TRUE(Find<QLabel>("Label5")->font().bold());
  // family() gives the name asked for, not the font found, so this holds on a machine without it.
  EXPECT_EQ(Find<QLabel>("Label1")->font().family(), "MS Sans Serif");
}

// The position is the form's too, though uic sets only the size.
TEST_F(Window, OpensAtTheDesignedPosition) {
  Open("http://127.0.0.1:1/");
  EXPECT_EQ(form_->pos(), QPoint(192, 107));
}

TEST_F(Window, TabGoesThroughTheFieldsInDesignedOrder) {
  Open("http://127.0.0.1:1/");
  EXPECT_EQ(QApplication::focusWidget(), Find("client_id"));
  // Twelve stops, the last being the first field again, which shows that the order closes into a
  // ring.
  const char* order[] = {"client_secret", "access_token", "request_token", "sms",  "enviar_sms", "enviar_voz",
                         "de_sms",        "para_sms",     "origem",        "destino", "chamar",   "client_id"};
  for (const char* next : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
  }
}

TEST_F(Window, EscAndEnterInTheFieldsSendNothing) {
  ScriptedServer server({Answer(TokenReply("t"))});
  Open(server.base_url());
  QTest::keyClick(Find("client_id"), Qt::Key_Return);
  QTest::keyClick(Find("client_id"), Qt::Key_Enter, Qt::KeypadModifier);
  // Sent to the form and then to a field, because Esc closes a dialog by default from either
  // place.
  QTest::keyClick(form_.get(), Qt::Key_Escape);
  QTest::keyClick(Find("client_id"), Qt::Key_Escape);
  // The memo takes Enter as a new line, as it always did.
  auto* memo = Find<QPlainTextEdit>("sms");
  memo->moveCursor(QTextCursor::End);
  QTest::keyClick(memo, Qt::Key_Return);
  QTest::keyClick(memo, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(memo->toPlainText(), "Teste da API Orlavent\n\n");
  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_TRUE(boxes_.information.empty() && boxes_.errors.empty());
}

// A keyboard-only operator: Tab to the button, then Enter or the keypad's
// Enter, and its action runs.
TEST_F(Window, EnterOnAFocusedButtonClicksIt) {
  const struct {
    const char* button;
    int tabs;  // from client_id, in the designed order
    // The trailing space ends the path, so a longer path with the same beginning does not match.
    const char* target;
  } buttons[] = {{"request_token", 3, "POST /request_token "},
                 {"enviar_sms", 5, "POST /sms/send "},
                 {"enviar_voz", 6, "POST /sms/send "},
                 {"chamar", 11, "POST /voz/call "}};
  for (const auto& b : buttons) {
    // The main Enter and the keypad's are different key codes, so each button runs twice, with a
    // new server and window each time.
    for (const auto& [key, modifier] : {std::pair{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}}) {
      // Holds both a token and a message, so the one reply serves every button in the table.
      ScriptedServer server({Answer(HttpReply("<oauth><access_token>t</access_token></oauth><orlavent><msg>ok</msg></orlavent>"))});
      Open(server.base_url());
      boxes_.errors.clear();
      Find("client_id")->setFocus();
      for (int i = 0; i < b.tabs; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      // Stops before the key goes to the wrong widget. The tab counts follow the order pinned by
      // the Tab test above, so moving a control changes both.
      ASSERT_EQ(QApplication::focusWidget(), Find<QPushButton>(b.button)) << b.button;
      QTest::keyClick(QApplication::focusWidget(), key, modifier);
      EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->busy(); }, 60000));
      EXPECT_EQ(server.connections(), 1u) << b.button << " " << key;
      EXPECT_EQ(server.last_request().substr(0, std::string_view(b.target).size()), b.target) << b.button;
    }
  }
}

// Sent as "?", the text would not be the one typed: the action is refused
// before anything goes out, the box names the field by its label and shows
// the character and its place, and every field keeps its text.
TEST_F(Window, ACharacterWindows1252CannotHoldIsRefusedBeforeAnythingIsSent) {
  const struct {
    const char* field;
    QString text;
    const char* button;
    QString error;
  } cases[] = {
      {"sms", QString::fromUtf8("Teste da AP😀I"), "enviar_sms",
       QString::fromUtf8("O campo Mensagem contém um caractere que não pode ser enviado: 😀 (U+1F600), linha 1, posição 12")},
      {"sms", QString::fromUtf8("Olá\nJoão 中文"), "enviar_voz",
       QString::fromUtf8("O campo Mensagem contém um caractere que não pode ser enviado: 中 (U+4E2D), linha 2, posição 6")},
      {"de_sms", QString::fromUtf8("+55Д11"), "enviar_sms",
       QString::fromUtf8("O campo De contém um caractere que não pode ser enviado: Д (U+0414), linha 1, posição 4")},
      {"para_sms", QString::fromUtf8("Ω"), "enviar_sms",
       QString::fromUtf8("O campo Para contém um caractere que não pode ser enviado: Ω (U+03A9), linha 1, posição 1")},
      {"access_token", QString::fromUtf8("tok→"), "chamar",
       QString::fromUtf8("O campo access_token contém um caractere que não pode ser enviado: → (U+2192), linha 1, posição 4")},
      {"origem", QString::fromUtf8("１"), "chamar",
       QString::fromUtf8("O campo Origem contém um caractere que não pode ser enviado: １ (U+FF11), linha 1, posição 1")},
      {"destino", QString::fromUtf8("2\u00AD2\u0301"), "chamar",
       QString::fromUtf8("O campo Destino contém um caractere que não pode ser enviado: \u0301 (U+0301), linha 1, posição 4")},
      {"client_id", QString::fromUtf8("id😀"), "request_token",
       QString::fromUtf8("O campo client_id contém um caractere que não pode ser enviado: 😀 (U+1F600), linha 1, posição 3")},
      // The secret's character is not shown: its place is enough to find it.
      {"client_secret", QString::fromUtf8("ab€Ω"), "request_token",
       QString::fromUtf8("O campo client_secret contém um caractere que não pode ser enviado, linha 1, posição 4")},
  };
  for (const auto& c : cases) {
    ScriptedServer server({Answer(TokenReply("t"))});
    Open(server.base_url());
    boxes_.errors.clear();
    Type("client_id", "id");
    Type("de_sms", "11");
    if (std::string_view(c.field) == "sms") {
      Find<QPlainTextEdit>("sms")->setPlainText(c.text);
    } else {
      Find(c.field)->setText(c.text);
    }
    const auto before = Fields();
    Click(c.button);
    EXPECT_EQ(boxes_.errors, (std::vector<QString>{orlavent::testing::WithBoxPeriod(c.error)})) << c.field;
    EXPECT_TRUE(boxes_.error_details.back().isEmpty()) << c.field;
    EXPECT_TRUE(boxes_.information.empty()) << c.field;
    EXPECT_EQ(server.connections(), 0u) << c.field;
    EXPECT_EQ(Fields(), before) << c.field;
  }
}

TEST_F(Window, TheTokenFillsTheFieldOnlyAfterTheBoxCloses) {
  ScriptedServer server({Answer(TokenReply("primeiro")), Answer(TokenReply("segundo"))});
  Open(server.base_url());
  Type("client_id", "meu cliente");
  Type("client_secret", "s3cr&to");
  Find("access_token")->setText("antigo");
  std::vector<QString> field_while_open;
  // Runs while the box is up, so each entry is the field before that reply's token is put in: the
  // old text first, then the first token.
  boxes_.while_open = [&] { field_while_open.push_back(Find("access_token")->text()); };

  Click("request_token");
  // The secret's & has to be escaped, or it would end the field early; the space becomes + and the
  // line ends with a closing &.
  EXPECT_EQ(LastBody(server), "client_id=meu+cliente&client_secret=s3cr%26to&format=xml&");
  Click("request_token");

  ASSERT_EQ(boxes_.information.size(), 2u);
  EXPECT_EQ(boxes_.information[0], "Login realizado com sucesso, seu access_token e: primeiro");
  EXPECT_EQ(boxes_.information[1], "Login realizado com sucesso, seu access_token e: segundo");
  EXPECT_EQ(field_while_open, (std::vector<QString>{"antigo", "primeiro"}));
  EXPECT_EQ(Find("access_token")->text(), "segundo");
  EXPECT_EQ(server.connections(), 2u);
  // No override cursor left means the busy cursor was taken back as often as it was set.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Window, SmsSendsTheMemoAsTyped) {
  // One scripted reply for three clicks: the test counts on the server giving its last reply
  // again.
  ScriptedServer server({Answer(HttpReply(XmlMessage("Mensagem enviada")))});
  Open(server.base_url());
  Find("access_token")->setText("tok");
  Type("de_sms", "+5511");
  Type("para_sms", "+5521");

  Click("enviar_sms");  // the default text, untouched
  // A bare + would decode as a space, so the numbers must carry %2B.
  EXPECT_EQ(LastBody(server), "access_token=tok&texto=Teste+da+API+Orlavent&tipo=texto&origem=%2B5511&destino=%2B5521&format=xml&");
  EXPECT_EQ(boxes_.information.back(), "Mensagem enviada");

  auto* memo = Find<QPlainTextEdit>("sms");
  memo->clear();
  memo->setFocus();
  memo->insertPlainText(QString::fromUtf8("Olá"));  // typing, where the test keyboard has no such keys
  QTest::keyClick(memo, Qt::Key_Return);
  // Ends in a no-break space and a euro sign. QPlainTextEdit::toPlainText() turns the former into
  // a plain space, so the %A0 expected below shows that the memo was read some other way.
  memo->insertPlainText(QString::fromUtf8("ação\u00A0€"));
  Click("enviar_sms");
  // The line break goes out as CR LF, %0D%0A, although the memo reports a single line feed, and
  // each letter is one Windows-1252 byte, such as E1 for á.
  EXPECT_EQ(LastBody(server), "access_token=tok&texto=Ol%E1%0D%0Aa%E7%E3o%A0%80&tipo=texto&origem=%2B5511&destino=%2B5521&format=xml&");

  QTest::keyClick(memo, Qt::Key_Return);  // a line break the operator typed at the end is sent
  Click("enviar_sms");
  EXPECT_NE(LastBody(server).find("%80%0D%0A&tipo=texto"), std::string::npos) << LastBody(server);
}

TEST_F(Window, TabLeavesTheMemo) {
  Open("http://127.0.0.1:1/");
  auto* memo = Find<QPlainTextEdit>("sms");
  memo->setFocus();
  // In a plain text edit Tab would by default insert a character, which would trap a keyboard
  // operator in the memo.
  QTest::keyClick(memo, Qt::Key_Tab);
  EXPECT_EQ(memo->toPlainText(), "Teste da API Orlavent");
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "enviar_sms");
}

// A screen reader reads the estimate as the memo's description, kept up as
// the operator types.
TEST_F(Window, TheMemosDescriptionReadsItsSmsEstimateAsTheOperatorTypes) {
  ScriptedServer server({});
  Open(server.base_url());
  auto* memo = Find<QPlainTextEdit>("sms");
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(memo);
  ASSERT_NE(accessible, nullptr);
  const auto reads = [&] { return accessible->text(QAccessible::Description).toStdString(); };
  const std::string start = "Estimativa: 21 caracteres, 1 SMS (GSM-7)";
  EXPECT_EQ(reads(), start);
  EXPECT_EQ(memo->toolTip().toStdString(), start);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Mensagem");

  memo->setFocus();
  memo->moveCursor(QTextCursor::End);
  memo->insertPlainText(QString::fromUtf8("ã"));  // typing, where the test keyboard has no such keys
  const std::string ucs2 = "Estimativa: 22 caracteres, 1 SMS (UCS-2 por causa de \"ã\")";
  EXPECT_EQ(reads(), ucs2);
  EXPECT_EQ(memo->toolTip().toStdString(), ucs2);

  QTest::keyClick(memo, Qt::Key_Backspace);
  QTest::keyClick(memo, Qt::Key_Return);
  QTest::keyClicks(memo, "[ok]");
  EXPECT_EQ(reads(), "Estimativa: 29 caracteres, 1 SMS (GSM-7; \"[\" e \"]\" contam como 2)");

  memo->insertPlainText(QString::fromUtf8("😀"));
  const std::string none = "Estimativa: nenhuma, a mensagem tem um caractere que não pode ser enviado: 😀 (U+1F600)";
  EXPECT_EQ(reads(), none);
  EXPECT_EQ(memo->toolTip().toStdString(), none);

  memo->clear();
  EXPECT_EQ(reads(), "Estimativa: 0 caracteres, 0 SMS (GSM-7)");
  // Counting is all it does.
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_TRUE(boxes_.information.empty() && boxes_.errors.empty());
}

TEST_F(Window, AnEditedTokenIsWhatTheNextActionsSend) {
  ScriptedServer server({Answer(TokenReply("do-servico")), Answer(HttpReply(XmlMessage("ok")))});
  Open(server.base_url());
  Click("request_token");
  ASSERT_EQ(Find("access_token")->text(), "do-servico");
  Type("access_token", "colado");
  Type("origem", "1100");
  Type("destino", "2200");

  Click("enviar_sms");
  EXPECT_EQ(LastBody(server).substr(0, 20), "access_token=colado&");
  Click("chamar");
  EXPECT_EQ(LastBody(server), "access_token=colado&origem=1100&destino=2200&format=xml&");
  EXPECT_EQ(server.last_request().substr(0, 15), "POST /voz/call ");
  EXPECT_EQ(boxes_.information.back(), "ok");
}

TEST_F(Window, TheVoiceButtonSendsTheMemoAsVoice) {
  ScriptedServer server({Answer(HttpReply(XmlMessage("Mensagem de voz enviada")))});
  Open(server.base_url());
  Type("de_sms", "1");
  Type("para_sms", "2");
  Click("enviar_voz");
  EXPECT_EQ(server.last_request().substr(0, 15), "POST /sms/send ");
  // Same path as the text message; only tipo tells them apart. The token was left empty and goes
  // out empty rather than being refused.
  EXPECT_EQ(LastBody(server), "access_token=&texto=Teste+da+API+Orlavent&tipo=voz&origem=1&destino=2&format=xml&");
  EXPECT_EQ(boxes_.information, (std::vector<QString>{"Mensagem de voz enviada"}));
}

TEST_F(Window, AFailureLeavesEveryFieldAsItWas) {
  const struct {
    ScriptedServer::Reply reply;
    const char* button;
    QString error;
  } cases[] = {
      {Answer(HttpReply("", "HTTP/1.1 401 Unauthorized")), "request_token", "401 Unauthorized"},
      {Answer(HttpReply("", "HTTP/1.1 abc")), "request_token", "'abc' is not a valid integer value"},
      {Answer(HttpReply("<html/>")), "request_token", QString::fromUtf8("A resposta do serviço não contém o elemento //oauth/access_token")},
      {Answer(HttpReply("", "HTTP/1.1 302 Found", "Location: /x\r\n")), "enviar_sms", "302 Found"},
      {Answer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"), "chamar", "%close"},
      {Answer(HttpReply("nada")), "enviar_voz", QString::fromUtf8("A resposta do serviço não contém o elemento //orlavent/msg")},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.reply});
    Open(server.base_url());
    boxes_.errors.clear();
    Type("client_id", "id");
    Type("client_secret", "segredo");
    Type("access_token", "token atual");
    Type("origem", "11");
    Type("destino", "22");
    const auto before = Fields();
    Click(c.button);
    QString expected = c.error;
    expected.replace("%close", QString::fromUtf8("Falha ao receber a resposta de 127.0.0.1:%1\nA conexão foi encerrada antes do fim da resposta."
                                                     "\nA chamada pode ter sido iniciada; confira antes de repetir.")
                                   .arg(server.port()));
    EXPECT_EQ(boxes_.errors, (std::vector<QString>{orlavent::testing::WithBoxPeriod(expected)})) << c.button;
    EXPECT_EQ(Fields(), before) << c.button;
    EXPECT_TRUE(boxes_.information.empty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Find<QPushButton>(c.button)->isEnabled());
  }
}

TEST_F(Window, ARefusedConnectionIsReported) {
  Open("http://127.0.0.1:1/");
  const auto before = Fields();
  Click("request_token");
  ASSERT_EQ(boxes_.errors.size(), 1u);
  // The system's text in the language of the machine, as the program gives it.
  EXPECT_EQ(boxes_.errors[0],
            orlavent::testing::WithBoxPeriod(QString::fromUtf8("Não foi possível conectar a 127.0.0.1:1\n") +
                                             SystemText(boost::asio::error::connection_refused)));
  EXPECT_EQ(Fields(), before);
}

TEST_F(Window, KeepsRunningButTakesNoInputWhileAnExchangeWaits) {
  ScriptedServer server({{ScriptedServer::Stall{}}});
  Open(server.base_url(), 2s);
  Type("client_id", "id");
  Find("access_token")->setText("token atual");
  Type("origem", "11");
  const auto before = Fields();
  // Ticks on the window's own thread: they come only while its loop runs.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, form_.get(), [&ticks] { ++ticks; });
  ticker.start(20);

  QTest::mouseClick(Find<QPushButton>("request_token"), Qt::LeftButton);
  ASSERT_TRUE(form_->busy());
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections() == 1; }, 5000));
  QTest::qWait(300);
  EXPECT_GE(ticks, 5);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_TRUE(form_->isEnabled());

  // Nothing the operator does now counts, and nothing waits to count later:
  // input as the window system brings it, to the window's QWindow...
  const char* fields[] = {"client_id", "client_secret", "access_token", "de_sms", "para_sms", "origem", "destino"};
  Find("client_id")->setFocus();  // where the window's keys go
  QWindow* window = form_->windowHandle();
  const auto at = [&](const char* name) {
    const QWidget* widget = Find<QWidget>(name);
    return widget->mapTo(form_.get(), widget->rect().center());
  };
  for (const char* button : {"request_token", "enviar_sms", "enviar_voz", "chamar"}) {
    QTest::mouseClick(window, Qt::LeftButton, {}, at(button));
  }
  for (const char* field : fields) QTest::mouseClick(window, Qt::LeftButton, {}, at(field));
  QTest::mouseClick(window, Qt::LeftButton, {}, at("sms"));
  for (const Qt::Key key : {Qt::Key_X, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Tab}) QTest::keyClick(window, key);
  // ...and as a test sends it straight to a widget.
  for (const char* field : fields) {
    QTest::keyClicks(Find(field), "x");
    QTest::keyClick(Find(field), Qt::Key_Backspace);
  }
  QTest::keyClicks(Find<QPlainTextEdit>("sms"), "x");
  EXPECT_EQ(Fields(), before);
  EXPECT_EQ(QApplication::focusWidget(), Find("client_id"));
  EXPECT_EQ(server.connections(), 1u);

  ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->busy(); }, 10000));
  QTest::qWait(100);
  EXPECT_EQ(boxes_.errors,
            (std::vector<QString>{QString("Tempo esgotado aguardando a resposta de 127.0.0.1:%1.").arg(server.port())}));
  EXPECT_EQ(Fields(), before);
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_TRUE(boxes_.information.empty());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_GE(ticks, 50) << "the loop ran through the whole stall";

  QTest::keyClicks(Find("destino"), "22");  // and the window takes input again
  EXPECT_EQ(Find("destino")->text(), "22");
}

TEST_F(Window, TheFieldsAreReadWhenTheButtonIsClicked) {
  ScriptedServer server({Answer(TokenReply("t"))});
  Open(server.base_url());
  Type("client_id", "antes");
  // Returns with the request under way, so the change on the next line falls between click and
  // answer; the expected body still says antes.
  QTest::mouseClick(Find<QPushButton>("request_token"), Qt::LeftButton);
  Find("client_id")->setText("depois");  // by the program, not by input: the request is already made
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->busy(); }, 20000));
  EXPECT_EQ(LastBody(server), "client_id=antes&client_secret=&format=xml&");
  EXPECT_EQ(Find("access_token")->text(), "t");
}

TEST_F(Window, ClosingTheWindowDropsTheExchangeItWaitsFor) {
  ScriptedServer server({Answer(TokenReply("t"))});
  Open(server.base_url());
  QTest::mouseClick(Find<QPushButton>("request_token"), Qt::LeftButton);
  ASSERT_TRUE(form_->busy());
  form_->close();
  EXPECT_FALSE(form_->busy());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // Whether the outcome was already on its way or comes later, it is dropped.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1 && !server.last_request().empty(); }, 5000));
  // Gives the scripted answer time to arrive, so that silence afterwards means dropped and not
  // late.
  QTest::qWait(300);
  EXPECT_TRUE(boxes_.information.empty() && boxes_.errors.empty());
  EXPECT_EQ(Find("access_token")->text(), "");
}

TEST_F(Window, EveryFieldIsNamedForAScreenReader) {
  Open("http://127.0.0.1:1/");
  // The fields beside a label take its text, colon included; the memo has no label of its own and
  // is named Mensagem, the name its error message also uses.
  const std::pair<const char*, QString> names[] = {
      {"client_id", "client_id"}, {"client_secret", "client_secret"}, {"access_token", "access_token"},
      {"de_sms", "De:"},          {"para_sms", "Para:"},              {"origem", "Origem:"},
      {"destino", "Destino:"},    {"sms", "Mensagem"},
  };
  for (const auto& [field, name] : names) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Find<QWidget>(field));
    ASSERT_NE(accessible, nullptr) << field;
    EXPECT_EQ(accessible->text(QAccessible::Name), name) << field;
  }
}

// What a screen reader is told of the window itself: a dialog still named
// by its caption, whose memo takes several lines, and whose buttons claim
// to control nothing (a receiver of a click would be announced as the
// widget the button controls).
TEST_F(Window, AssistiveTechnologyHearsADialogWithAMultiLineMemoAndNoControlledWindow) {
  Open("http://127.0.0.1:1/");
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form_.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Dialog);
  EXPECT_EQ(window->text(QAccessible::Name), "Form1");
  EXPECT_FALSE(window->state().busy);

  const QAccessible::State memo = QAccessible::queryAccessibleInterface(Find<QPlainTextEdit>("sms"))->state();
  EXPECT_TRUE(memo.multiLine);
  EXPECT_TRUE(memo.editable);
  for (const char* field : {"client_id", "client_secret", "origem"}) {
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(Find(field))->state().multiLine) << field;
  }
  for (const char* button : {"request_token", "enviar_sms", "enviar_voz", "chamar"}) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Find<QPushButton>(button));
    ASSERT_NE(accessible, nullptr) << button;
    EXPECT_TRUE(accessible->relations(QAccessible::Controlled).isEmpty()) << button;
    EXPECT_TRUE(accessible->relations(QAccessible::Controller).isEmpty()) << button;
  }
}

// A screen reader takes its keys through an application-wide filter that
// it installs once it connects, long after the window is built: while an
// exchange waits, every key still reaches it, the window still takes none,
// and its accessible state says it is busy until the exchange has ended.
TEST_F(Window, WhileAnExchangeWaitsKeysReachAssistiveTechnologyAndTheWindowIsBusy) {
  ScriptedServer server({{ScriptedServer::Stall{}}});
  Open(server.base_url(), 2s);
  struct KeyRecorder : QObject {
    std::vector<int> keys;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress && event->spontaneous()) keys.push_back(static_cast<QKeyEvent*>(event)->key());
      return false;
    }
  } recorder;
  QCoreApplication::instance()->installEventFilter(&recorder);
  const auto busy = [&] { return QAccessible::queryAccessibleInterface(form_.get())->state().busy; };
  const auto before = Fields();

  QTest::mouseClick(Find<QPushButton>("chamar"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.connections() == 1; }, 5000));
  Find("origem")->setFocus();  // where the window's keys go
  EXPECT_TRUE(form_->waiting());
  EXPECT_TRUE(busy());
  for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_X, Qt::Key_Backspace, Qt::Key_Insert}) {
    QTest::keyClick(form_->windowHandle(), key);
  }
  EXPECT_EQ(recorder.keys, (std::vector<int>{Qt::Key_Tab, Qt::Key_X, Qt::Key_Backspace, Qt::Key_Insert}));
  EXPECT_EQ(Fields(), before);
  EXPECT_EQ(QApplication::focusWidget(), Find("origem"));

  ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->busy(); }, 10000));
  EXPECT_FALSE(form_->waiting());
  EXPECT_FALSE(busy());
  EXPECT_EQ(boxes_.errors.size(), 1u);
  QCoreApplication::instance()->removeEventFilter(&recorder);
}

}  // namespace
