// The client against the real sandbox program, and the sandbox against
// clients that misbehave.
#include <sys/wait.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/actions.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "app/shell.hpp"
#include "sandbox/server.hpp"
#include "tests/fixture/recording_boxes.hpp"
#include "tests/fixture/raw_client.hpp"
#include "tests/fixture/sandbox_process.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "ui/ApiOrlaventTeste.hpp"

namespace {

using namespace std::chrono_literals;
using orlavent::Service;
using orlavent::testing::Child;
using orlavent::testing::RecordingBoxes;
using orlavent::testing::RawClient;
using orlavent::testing::SandboxProcess;

// Runs the sandbox program as a process of its own in all tests but the time-limit one, which runs
// the server on a thread. Well-formed requests go through the client functions or the window, and
// broken ones through raw connections that send exact bytes. Where a test has sent bad bytes, a
// following token request with a 48-character answer shows that the sandbox still serves. Other
// tests search the log, the process arguments or the files on disk for secrets. The helper below
// keeps a reply up to its first CR LF, or all of it when there is none, so an empty reply gives an
// empty status line.
std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

TEST(EndToEnd, TheActionsAgainstTheSandbox) {
  SandboxProcess sandbox;
  const Service service{.base_url = sandbox.base_url()};
  const auto token = orlavent::RequestToken(service, "demo", "demo");
  EXPECT_EQ(token.information, std::string(orlavent::kTokenPrefix) + token.token);
  EXPECT_EQ(token.token.size(), 48u);

  EXPECT_EQ(orlavent::SendSms(service, token.token, "Teste da API Orlavent", "+5511 3000-0000", "+5521999990000"),
            "Mensagem enviada como SMS de +5511 3000-0000 para +5521999990000.");
  EXPECT_EQ(orlavent::SendVoice(service, token.token, "Oi", "1130000000", "21999990000"),
            "Mensagem de voz enviada de 1130000000 para 21999990000.");
  EXPECT_EQ(orlavent::PlaceCall(service, token.token, "1130000000", "21999990000"),
            "Chamada realizada de 1130000000 para 21999990000.");
  // A stale token comes back as a returned message, not as an exception. Its accented letters are
  // Windows-1252 bytes, so it is converted before the comparison with this file's UTF-8 text; the
  // confirmations above are plain ASCII and need no conversion.
  EXPECT_EQ(orlavent::Cp1252ToUtf8(orlavent::PlaceCall(service, "velho", "1130000000", "21999990000")),
            "access_token inválido ou expirado. Obtenha um novo access_token.");
  try {
    orlavent::RequestToken(service, "demo", "errado");
    FAIL() << "no refusal";
  } catch (const orlavent::Error& e) {
    EXPECT_STREQ(e.what(), "401 Unauthorized");
  }
}

TEST(EndToEnd, TheOperatorsFlowInTheWindow) {
  SandboxProcess sandbox;
  RecordingBoxes boxes;
  TForm1 form(Service{.base_url = sandbox.base_url()}, boxes);
  form.show();
  const auto field = [&](const char* name) { return &Child<QLineEdit>(form, name); };
  const auto click = [&](const char* name) { orlavent::testing::ClickAndWait(form, name); };

  QTest::keyClicks(field("client_id"), "demo");
  QTest::keyClicks(field("client_secret"), "demo");
  click("request_token");
  ASSERT_EQ(boxes.information.size(), 1u);
  const QString token = field("access_token")->text();
  EXPECT_EQ(token.size(), 48);
  EXPECT_EQ(boxes.information[0], "Login realizado com sucesso, seu access_token e: " + token);

  QTest::keyClicks(field("de_sms"), "+5511 3000-0000");
  QTest::keyClicks(field("para_sms"), "+5521 99999-0000");
  click("enviar_sms");
  click("enviar_voz");
  QTest::keyClicks(field("origem"), "1130000000");
  QTest::keyClicks(field("destino"), "21999990000");
  click("chamar");
  EXPECT_EQ(boxes.information,
            (std::vector<QString>{boxes.information[0], "Mensagem enviada como SMS de +5511 3000-0000 para +5521 99999-0000.",
                                  "Mensagem de voz enviada de +5511 3000-0000 para +5521 99999-0000.",
                                  "Chamada realizada de 1130000000 para 21999990000."}));
  EXPECT_TRUE(boxes.errors.empty());

  field("client_secret")->setText("errado");
  click("request_token");
  EXPECT_EQ(boxes.errors, (std::vector<QString>{"401 Unauthorized."}));
  EXPECT_EQ(field("access_token")->text(), token);
}

TEST(EndToEnd, BadInputLeavesTheSandboxServing) {
  SandboxProcess sandbox;
  const Service service{.base_url = sandbox.base_url()};
  const std::string head = "POST /request_token HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  // Garbage gives its length because its first byte is zero, which would otherwise end the string
  // at once. Truncated promises 50 body bytes and sends 12. Bad escape promises 12 and sends 12,
  // so its 400 comes from the unfinished %Z and not from a short body. The HTTP/1.0 request
  // expects its own version back in the status line.
  const struct {
    const char* name;
    std::string bytes;
    std::string status;
  } cases[] = {
      {"garbage", std::string("\x00\xFF\x13garbage\r\n\r\n", 15), "HTTP/1.1 400 Bad Request"},
      {"truncated", head + "Content-Length: 50\r\n\r\nclient_id=de", "HTTP/1.1 400 Bad Request"},
      {"oversized body", head + "Content-Length: 1000000\r\n\r\n" + std::string(100000, 'a'), "HTTP/1.1 413 Payload Too Large"},
      {"oversized header", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"other method", "GET /request_token HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"unknown path", "POST /nada HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 404 Not Found"},
      {"bad escape", head + "Content-Length: 12\r\n\r\nclient_id=%Z", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    RawClient client(sandbox.port());
    client.Send(c.bytes);
    // The truncated case needs this: with 38 of its 50 bytes still owed, the end of sending is
    // what tells the sandbox that they will not come.
    client.CloseSending();
    const std::string reply = client.Receive();
    EXPECT_EQ(StatusLine(reply), c.status) << c.name;
    // Asked after each case and not once at the end, so that a failure names the input that did
    // the harm.
    EXPECT_EQ(orlavent::RequestToken(service, "demo", "demo").token.size(), 48u) << "after " << c.name;
  }
  // A client that sends half a request and then nothing holds no one up.
  RawClient slow(sandbox.port());
  slow.Send("POST /request_token HTTP/1.1\r\nHost:");
  EXPECT_EQ(orlavent::RequestToken(service, "demo", "demo").token.size(), 48u);
  EXPECT_TRUE(sandbox.running());
}

TEST(EndToEnd, ASignalClosesEveryConnectionAndEndsWithStatusZero) {
  const std::string head = "POST /request_token HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  // Each entry stops at a different stage of a request. In mid-chunk the size 10 is hexadecimal,
  // so 16 bytes are due and only the 6 of "client" arrive.
  const struct {
    const char* name;
    std::string sent;
  } connections[] = {
      {"idle", ""},
      {"half-open", "POST /request_token HTTP/1.1\r\nHost:"},
      {"mid-request", head + "Content-Length: 50\r\n\r\nclient_id=de"},
      {"mid-chunk", head + "Transfer-Encoding: chunked\r\n\r\n10;ext=1\r\nclient"},
  };
  // Each signal gets a sandbox of its own, as the first one has ended by the time the second
  // signal is tried.
  for (const int signal : {SIGTERM, SIGINT}) {
    SandboxProcess sandbox;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const auto& c : connections) {
      clients.push_back(std::make_unique<RawClient>(sandbox.port()));
      clients.back()->Send(c.sent);
    }
    // Connections are accepted in order: once a later one is answered, the
    // sandbox holds all of those before it.
    EXPECT_EQ(orlavent::RequestToken(Service{.base_url = sandbox.base_url()}, "demo", "demo").token.size(), 48u);
    const int status = sandbox.Stop(signal);
    // WIFEXITED is false for a process killed by the signal itself, so this holds only if the
    // sandbox caught it and left with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << strsignal(signal) << ": wait status " << status << "\n" << sandbox.output();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      // Empty means the connection was closed without a single byte, not even an error reply to
      // the half-sent requests.
      EXPECT_EQ(clients[i]->Receive(), "") << connections[i].name << " after " << strsignal(signal);
    }
  }
}

// Something that misbehaves against the sandbox from its own threads until
// this goes.
class Misbehaving {
 public:
  // Has to be spelled out: declaring the copy constructor below takes away the implicit default
  // one.
  Misbehaving() = default;
  // Every thread is told first, then each is joined: one at a time, each
  // would wait out the others' last connection.
  ~Misbehaving() {
    // Only asks; it does not wait. The joins come after this body, when the destructors of the
    // jthreads in threads_ run.
    for (std::jthread& thread : threads_) thread.request_stop();
  }
  // Declaring the copy operations also leaves the class without moves, so the connections and
  // threads stay with one object until it ends.
  Misbehaving(const Misbehaving&) = delete;
  Misbehaving& operator=(const Misbehaving&) = delete;

  // Connections that send `bytes` and then nothing, held until the end.
  void Hold(std::uint16_t port, std::size_t count, const std::string& bytes) {
    // Runs on the caller's thread, so all connections are made and their bytes handed over by the
    // time this returns.
    for (std::size_t i = 0; i < count; ++i) {
      held_.push_back(std::make_unique<RawClient>(port));
      held_.back()->Send(bytes);
    }
  }
  // Threads that each connect, send `bytes` and, once the sandbox has cut
  // them off (or at once, when `wait` is false), connect again.
  void Reconnect(std::uint16_t port, std::size_t threads, const std::string& bytes, bool wait) {
    for (std::size_t i = 0; i < threads; ++i) {
      // Captures by value, since the thread outlives this call and the caller's string may be
      // gone. The jthread passes its own stop token as the argument.
      threads_.emplace_back([port, bytes, wait](std::stop_token stop) {
        while (!stop.stop_requested()) {
          const RawClient client(port);
          client.Send(bytes);
          // Blocks until the sandbox closes the connection, and a stop request does not interrupt
          // it. Without the wait, the client is destroyed at the end of the round, which closes
          // the connection from this side.
          if (wait) client.Receive();
        }
      });
    }
  }
  // A thread that sends `head` and then `filler` over and over, as fast as
  // the sandbox takes it, until it is cut off; then again on a new connection.
  void Flood(std::uint16_t port, const std::string& head, char filler) {
    threads_.emplace_back([port, head, filler](std::stop_token stop) {
      // Built once per thread, so the loop below spends its time sending and not filling 65,536
      // bytes again.
      const std::string block(64 * 1024, filler);
      while (!stop.stop_requested()) {
        const RawClient client(port);
        if (!client.Send(head)) continue;
        // A failed send means the connection was cut, and the outer loop then opens another. The
        // stop request is looked at between blocks, so a send in progress finishes first.
        while (!stop.stop_requested() && client.Send(block)) {
        }
      }
    });
  }

 private:
  // Being stored here is what keeps these connections open; they close when the object goes.
  std::vector<std::unique_ptr<RawClient>> held_;
  std::vector<std::jthread> threads_;  // declared last: stopped and joined first
};

TEST(EndToEnd, OthersAreServedWhileClientsMisbehave) {
  SandboxProcess sandbox;
  const Service service{.base_url = sandbox.base_url()};
  const std::uint16_t port = sandbox.port();
  const std::string half = "POST /request_token HTTP/1.1\r\nHost:";
  const std::string chunked =
      "POST /request_token HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each case only starts its trouble on the object it is given. The timing and the checks are
  // shared by the loop below.
  const struct {
    const char* name;
    std::function<void(Misbehaving&)> start;
  } cases[] = {
      {"slow clients in every slot", [&](Misbehaving& m) { m.Hold(port, 256, half); }},
      {"a client that reconnects as fast as it can", [&](Misbehaving& m) { m.Reconnect(port, 1, half, false); }},
      {"clients that reconnect whenever they are cut off, more than there are slots",
       [&](Misbehaving& m) { m.Reconnect(port, 260, half, true); }},
      {"endless chunk extensions", [&](Misbehaving& m) {
         // The head ends inside the first chunk's size line, after "1;", so the filler is an
         // extension whose line never ends and the chunk's one byte never comes.
         for (int i = 0; i < 3; ++i) m.Flood(port, chunked + "1;", 'x');
       }},
      {"endless trailers", [&](Misbehaving& m) {
         // One chunk holding "a", then the zero chunk that ends the data, then a trailer field X
         // whose value never ends. The body is complete, yet the request never is.
         for (int i = 0; i < 3; ++i) m.Flood(port, chunked + "1\r\na\r\n0\r\nX: ", 'x');
       }},
      {"an endless header", [&](Misbehaving& m) {
         // The filler is the value of a header field that never reaches its CR LF, so the body is
         // never reached.
         for (int i = 0; i < 3; ++i) m.Flood(port, "POST /request_token HTTP/1.1\r\nX: ", 'x');
       }},
      {"an endless body", [&](Misbehaving& m) {
         // Cuts the shared head before its Transfer-Encoding line and declares a length instead.
         // At 65,536 bytes a block it would take 1,526 blocks to send the 99,999,999 bytes.
         for (int i = 0; i < 3; ++i) m.Flood(port, chunked.substr(0, chunked.find("Transfer")) + "Content-Length: 99999999\r\n\r\n", 'a');
       }},
  };
  for (const auto& c : cases) {
    {
      // Lives in a block of its own, so that its threads are joined and its connections closed
      // before the request after the block.
      Misbehaving misbehaving;
      c.start(misbehaving);
      // Gives the threads time to connect, so that the timed request meets the trouble already
      // under way.
      std::this_thread::sleep_for(100ms);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(orlavent::RequestToken(service, "demo", "demo").token.size(), 48u) << c.name;
      // Times the token request alone. Being answered in the end is not enough: a client must not
      // have to wait long behind the others.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 6s) << c.name;
    }
    EXPECT_EQ(orlavent::RequestToken(service, "demo", "demo").token.size(), 48u) << "after " << c.name;
  }
  EXPECT_TRUE(sandbox.running());
}

TEST(EndToEnd, TheSecretCanStayOffTheCommandLine) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("segredo");
  const QString readable_path = folder.filePath("segredo-legivel");
  for (const auto& [name, others_read] : {std::pair{path, false}, std::pair{readable_path, true}}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two lines, the first ended by CR LF. The cases below expect the first line alone, without
    // the carriage return.
    file.write("s3gredo-do-arquivo\r\nsegunda linha\n");
    file.close();
    // Set explicitly, as the mode of a new file depends on the umask. They come to 0600 and 0644,
    // and the expected warning quotes the second.
    ASSERT_TRUE(file.setPermissions(others_read ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther
                                                : QFile::ReadOwner | QFile::WriteOwner));
  }
  const std::string warning = "aviso: outros usuários podem ler o arquivo do client_secret " +
                              readable_path.toStdString() + " (permissões 0644); ele é usado assim mesmo.";
  const struct {
    const char* name;
    std::vector<std::string> arguments, environment;
    std::string secret;
    bool warned;
  } cases[] = {
      {"file", {"--client-secret-file", path.toStdString()}, {}, "s3gredo-do-arquivo", false},
      {"file, in one argument", {"--client-secret-file=" + path.toStdString()}, {}, "s3gredo-do-arquivo", false},
      {"file that others can read", {"--client-secret-file", readable_path.toStdString()}, {}, "s3gredo-do-arquivo", true},
      {"variable", {}, {"ORLAVENT_SANDBOX_CLIENT_SECRET=s3gredo-da-variavel"}, "s3gredo-da-variavel", false},
  };
  for (const auto& c : cases) {
    SandboxProcess sandbox(c.arguments, c.environment);
    const Service service{.base_url = sandbox.base_url()};
    EXPECT_EQ(orlavent::RequestToken(service, "demo", c.secret).token.size(), 48u) << c.name;
    // The demo secret must stop working, which shows that the given one replaces it and is not
    // merely accepted beside it.
    EXPECT_THROW(orlavent::RequestToken(service, "demo", "demo"), orlavent::Error) << c.name;
    // Linux keeps a process's arguments here, separated by zero bytes, so they are read as bytes
    // and searched whole.
    QFile command_line(QString("/proc/%1/cmdline").arg(sandbox.pid()));
    ASSERT_TRUE(command_line.open(QIODevice::ReadOnly)) << c.name;
    const QByteArray arguments = command_line.readAll();
    // Guards the next check: an empty or wrong read would hold no secret either and would pass it.
    // The file names are spelled "segredo", so a path among the arguments does not match
    // "s3gredo".
    EXPECT_TRUE(arguments.contains("orlavent-sandbox")) << c.name;
    EXPECT_FALSE(arguments.contains("s3gredo")) << c.name;
    EXPECT_EQ(sandbox.output().find("s3gredo"), std::string::npos) << c.name;
    EXPECT_EQ(sandbox.output().find("demonstração"), std::string::npos) << c.name;
    // Compares both ways, so a warning about the private file, or about the variable, fails as
    // well.
    EXPECT_EQ(sandbox.output().find(warning) != std::string::npos, c.warned) << c.name << ":\n" << sandbox.output();
  }
}

TEST(EndToEnd, SaysItsVersion) {
  QProcess sandbox;
  sandbox.start(ORLAVENT_SANDBOX_PATH, {"--version"});
  ASSERT_TRUE(sandbox.waitForFinished(20000));
  EXPECT_EQ(sandbox.exitCode(), 0);
  // Takes two or three numbers, as in 1.2 or 1.2.3, and nothing else on the line.
  EXPECT_TRUE(QRegularExpression(R"(^orlavent-sandbox \d+\.\d+(\.\d+)?\n$)").match(sandbox.readAllStandardOutput()).hasMatch());
  EXPECT_EQ(sandbox.readAllStandardError(), "");
}

TEST(EndToEnd, RefusesAnEmptySecretOrOneGivenTwice) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString empty_file = folder.filePath("vazio");
  const QString secret_file = folder.filePath("segredo");
  for (const auto& [name, content] : {std::pair{empty_file, QByteArray("\n")}, std::pair{secret_file, QByteArray("s")}}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  const QString variable = "ORLAVENT_SANDBOX_CLIENT_SECRET";
  const struct {
    const char* name;
    QStringList arguments;
    QString environment;  // the variable's value; a null string leaves it out
    QString message;
  } cases[] = {
      {"empty argument", {"--client-secret", ""}, {}, "o client_secret não pode ser vazio"},
      {"empty variable", {}, "", "o client_secret não pode ser vazio"},
      {"empty file", {"--client-secret-file", empty_file}, {}, "o client_secret não pode ser vazio"},
      {"missing file", {"--client-secret-file", folder.filePath("nada")}, {}, "não foi possível ler o client_secret de " + folder.filePath("nada") + ": No such file or directory"},
      {"argument and variable", {"--client-secret", "a"}, "b", "o client_secret deve vir de um só lugar"},
      {"argument and file", {"--client-secret", "a", "--client-secret-file", secret_file}, {}, "o client_secret deve vir de um só lugar"},
      {"file and variable", {"--client-secret-file", secret_file}, "b", "o client_secret deve vir de um só lugar"},
      {"argument twice", {"--client-secret", "a", "--client-secret", "b"}, {}, "--client-secret dado mais de uma vez"},
  };
  for (const auto& c : cases) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(variable);
    if (!c.environment.isNull()) environment.insert(variable, c.environment);
    QProcess sandbox;
    sandbox.setProcessEnvironment(environment);
    sandbox.start(ORLAVENT_SANDBOX_PATH, QStringList{"--port", "0"} + c.arguments);
    ASSERT_TRUE(sandbox.waitForFinished(20000)) << c.name;
    EXPECT_EQ(sandbox.exitStatus(), QProcess::NormalExit) << c.name;
    EXPECT_EQ(sandbox.exitCode(), 2) << c.name;
    const QString errors = QString::fromUtf8(sandbox.readAllStandardError());
    EXPECT_TRUE(errors.contains(c.message)) << c.name << ": " << errors.toStdString();
    EXPECT_TRUE(sandbox.readAllStandardOutput().isEmpty()) << c.name;
  }
}

TEST(EndToEnd, ASlowClientIsCutOffAtTheTimeLimit) {
  boost::asio::io_context io;
  orlavent::sandbox::Sandbox sandbox(orlavent::sandbox::Credentials{});
  std::ostringstream log;
  // Port 0 lets the system choose a free port, which is read back from the server below. The 300
  // ms limit keeps the test short.
  orlavent::sandbox::Server server(io, {boost::asio::ip::make_address("127.0.0.1"), 0}, sandbox,
                                   orlavent::sandbox::Limits{.request_time = 300ms}, log);
  // The thread uses io, the server and the log by reference, so it must be joined before they are
  // destroyed. The checks that follow are EXPECTs: an early return would destroy a joinable
  // std::thread and end the whole program.
  std::thread serving([&] { io.run_for(5s); });
  RawClient slow(server.local_endpoint().port());
  slow.Send("POST /request_token HTTP/1.1\r\n");
  const auto start = std::chrono::steady_clock::now();
  // The header is never finished, and the limit closes the connection without any reply.
  EXPECT_EQ(slow.Receive(), "");
  // Ten times the limit, which leaves room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Makes run_for return before its 5 seconds are over, so the join does not wait for the rest.
  io.stop();
  serving.join();
}

TEST(EndToEnd, NeitherTokenNorSecretIsPrinted) {
  {
    SandboxProcess sandbox;
    // The demo credentials are announced when none are given. This also proves the wording that
    // the search for "demonstração" further down expects to be absent.
    EXPECT_NE(sandbox.output().find("Credenciais de demonstração: client_id demo, client_secret demo"), std::string::npos);
  }
  SandboxProcess sandbox({"--client-id", "operador", "--client-secret", "s3gredo-nao-impresso"});
  const Service service{.base_url = sandbox.base_url()};
  const std::string token = orlavent::RequestToken(service, "operador", "s3gredo-nao-impresso").token;
  orlavent::PlaceCall(service, token, "1130000000", "21999990000");
  {
    // Parameters in the path stay out of the log.
    RawClient client(sandbox.port());
    // Puts a secret in a path parameter and another in the query. The log line expected below has
    // the bare path followed by 404.
    client.Send("POST /request_token;client_secret=s3gredo-no-caminho?x=s3gredo HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(StatusLine(client.Receive()), "HTTP/1.0 404 Not Found");
  }
  // The last request, so once its 401 is in the output, the lines of the earlier ones are there
  // too.
  EXPECT_THROW(orlavent::RequestToken(service, "operador", "tentativa-errada"), orlavent::Error);
  // The last log line may still be in the pipe.
  for (int i = 0; i < 100 && sandbox.output().find(" 401\n") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  // One copy for all the checks, taken after the 401 has shown up or after 100 waits of 50 ms,
  // about 5 seconds.
  const std::string output = sandbox.output();
  EXPECT_EQ(output.find("s3gredo"), std::string::npos) << output;
  EXPECT_EQ(output.find("tentativa"), std::string::npos) << output;
  EXPECT_EQ(output.find(token), std::string::npos) << output;
  EXPECT_EQ(output.find("demonstração"), std::string::npos) << output;
  // The leading space and the line break pin the end of the log line, so nothing may stand between
  // path and status or after it.
  EXPECT_NE(output.find(" POST /request_token 200\n"), std::string::npos) << output;
  EXPECT_NE(output.find(" POST /voz/call 200\n"), std::string::npos) << output;
  EXPECT_NE(output.find(" POST /request_token 401\n"), std::string::npos) << output;
  EXPECT_NE(output.find(" POST /request_token 404\n"), std::string::npos) << output;
}

// Unusual strings, so that a match in a file can only come from this test. The search leaves off
// their last part and so finds a copy cut short there as well.
constexpr char kStoredSecret[] = "segredo-para-procurar-7f3a";
constexpr char kRefusedBody[] = "corpo-recusado-para-procurar-91c2";

TEST(StoresNothing, NoFileHoldsTheSecretOrTheToken) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The sandbox under the same folders, so that whatever it might write is looked at too.
  std::vector<std::string> sandbox_environment;
  // The child and the sandbox get the same six folders, all under the temporary root, so one walk
  // over the root covers both.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const QString folder = root.filePath(name);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Owner only, as the XDG rules require of the runtime folder.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(name, folder);
    sandbox_environment.push_back(std::string(name) + "=" + folder.toStdString());
  }
  // Lets Qt run its windows without a display.
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  SandboxProcess sandbox({"--client-secret", kStoredSecret}, sandbox_environment);
  QProcess child;
  child.setProcessEnvironment(environment);
  child.start(STORES_NOTHING_CHILD_PATH, {QString::fromStdString(sandbox.base_url()), kStoredSecret, kRefusedBody});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
  ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
  ASSERT_EQ(child.exitCode(), 0) << output.toStdString() << child.readAllStandardError().toStdString();
  const qsizetype at = output.indexOf("token=");
  ASSERT_GE(at, 0) << output.toStdString();
  // Skips the 6 characters of "token=" and takes the next 48. Output that stops early gives a
  // shorter piece, which the size check below turns away.
  const QByteArray token = output.mid(at + 6, 48).toLatin1();
  ASSERT_EQ(token.size(), 48);

  int files = 0;
  // Hidden is needed for names that start with a dot, as settings and caches often do. The sandbox
  // is still running here, while the child has finished.
  for (QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
    QFile file(it.next());
    // A file that cannot be read cannot be searched, so it ends the test instead of being passed
    // over.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QByteArray content = file.readAll();
    EXPECT_FALSE(content.contains("segredo-para-procurar")) << file.fileName().toStdString();
    EXPECT_FALSE(content.contains(token)) << file.fileName().toStdString();
    EXPECT_FALSE(content.contains("corpo-recusado-para-procurar")) << file.fileName().toStdString();
    ++files;
  }
  // Finding no files passes too; the count goes into the test report, where the two outcomes can
  // be told apart.
  RecordProperty("files_found", files);
}

}  // namespace
