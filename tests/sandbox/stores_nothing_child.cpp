// Run by StoresNothing.NoFileHoldsTheSecretOrTheToken with a fresh HOME and
// XDG folders: the window through the program's real boxes, first the whole
// flow against the sandbox at argv[1] (which accepts demo with the secret
// argv[2]), then every action failing against a server that echoes the
// secret, the token and the text argv[3], so that each error box holds a
// record. Every box is closed as the operator would close it, an error box
// only after opening its details. Prints "token=" and the token; ends with
// a status other than 0, saying why, when anything went otherwise.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/box.hpp"
#include "app/shell.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "stores_nothing_child: %s\n", why.c_str());
  std::exit(1);
}

// Closes every box the shell opens and counts what it saw.
struct BoxCloser {
  BoxCloser() {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
      auto* box = qobject_cast<Box*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      if (box->icon() == QMessageBox::Critical) {
        ++errors;
        if (box->detailsButton() != nullptr) box->detailsButton()->click();  // "Mostrar detalhes..."
        QCoreApplication::processEvents();
        if (!box->details().isEmpty()) ++details;
      } else {
        ++information;
      }
      box->okButton()->click();
    });
    timer.start();
  }
  QTimer timer;
  int information = 0;
  int errors = 0;
  int details = 0;
};

template <class T>
T& Control(const TForm1& form, const char* name) {
  T* control = form.findChild<T*>(name);
  if (control == nullptr) Fail(std::string("no control named ") + name);
  return *control;
}

void ClickAndWait(TForm1& form, const char* button) {
  QTest::mouseClick(&Control<QPushButton>(form, button), Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return !form.busy(); }, 120000)) Fail(std::string(button) + ": the action never ended");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Fail("usage: stores_nothing_child SANDBOX_URL SECRET TEXT");
  const std::string sandbox_url = argv[1], secret = argv[2], text = argv[3];
  Shell shell("Project1");
  Application application(argc, argv, shell);
  BoxCloser closer;

  TForm1 form(orlavent::Service{.base_url = sandbox_url}, shell);
  shell.SetMainWindow(&form);
  form.show();
  for (const auto& [name, value] : {std::pair{"client_id", std::string("demo")}, {"client_secret", secret},
                                    {"de_sms", std::string("1130000000")}, {"para_sms", std::string("21999990000")},
                                    {"origem", std::string("1130000000")}, {"destino", std::string("21999990000")}}) {
    Control<QLineEdit>(form, name).setText(QString::fromStdString(value));
  }
  for (const char* button : {"request_token", "enviar_sms", "chamar"}) ClickAndWait(form, button);
  if (closer.information != 3 || closer.errors != 0) Fail("the flow against the sandbox did not succeed");
  const std::string token = Control<QLineEdit>(form, "access_token").text().toStdString();

  const std::string echo = text + " " + secret + " " + token;
  const std::string headers = "X-Eco: " + secret + " " + token + "\r\n";
  using orlavent::testing::Answer;
  using orlavent::testing::HttpReply;
  orlavent::testing::ScriptedServer failing({
      Answer(HttpReply("<erro>" + echo + "</erro>", "HTTP/1.1 401 Unauthorized", headers)),
      Answer(HttpReply("<erro>" + echo + "</erro>", "HTTP/1.1 400 Bad Request", headers)),
      Answer(HttpReply("<outro>" + echo + "</outro>", "HTTP/1.1 200 OK", headers)),
      {orlavent::testing::ScriptedServer::Send{"HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 900\r\n\r\n" + echo}},
  });
  TForm1 failing_form(orlavent::Service{.base_url = failing.base_url()}, shell);
  shell.SetMainWindow(&failing_form);
  failing_form.show();
  Control<QLineEdit>(failing_form, "client_id").setText("demo");
  Control<QLineEdit>(failing_form, "client_secret").setText(QString::fromStdString(secret));
  Control<QLineEdit>(failing_form, "access_token").setText(QString::fromStdString(token));
  for (const char* button : {"request_token", "enviar_sms", "enviar_voz", "chamar"}) ClickAndWait(failing_form, button);
  if (closer.errors != 4 || closer.details != 4) Fail("not every failing action showed an error box with its details");
  std::printf("token=%s\n", token.c_str());
  return 0;
}
