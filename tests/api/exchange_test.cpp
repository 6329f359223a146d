/*
 * Runs ApiPost against loopback sockets and checks what it sends, what it returns and how it
 * fails. The usual path is that a ScriptedServer is given its replies, ServiceAt turns its base
 * URL into a Service, the test adjusts limits or the lookup, and the call yields either the body
 * or an exception whose text FailureOf hands back. Other tests build their own peer: an unused
 * port, a listener with a full queue, or a lookup that fails or hangs. One test measures memory
 * through a child program, since an address-space limit binds a whole process.
 */
#include "api/exchange.hpp"

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cstring>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "api/bounds.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "tests/fixture/failure_of.hpp"
#include "tests/fixture/posix_calls.hpp"
#include "tests/fixture/scripted_server.hpp"
#include "tests/fixture/under_wine.hpp"

namespace orlavent {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FailureOf;
using testing::HttpReply;
using testing::ScriptedServer;
using testing::ServiceAt;

// The exact comparison pins the header order, the HTTP/1.0 version and the line end after the
// form. That line end counts toward Content-Length: 15 characters of form plus CRLF give 17.
TEST(ApiPost, SendsTheRequestByteForByte) {
  ScriptedServer server({Answer(HttpReply("<ok/>"))});
  EXPECT_EQ(ApiPost(ServiceAt(server.base_url()), "sms/send", "a=1&format=xml&"), "<ok/>");
  EXPECT_EQ(server.last_request(),
            "POST /sms/send HTTP/1.0\r\n"
            "Host: 127.0.0.1\r\n"
            "Accept: text/html, */*\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 17\r\n"
            "\r\n"
            "a=1&format=xml&\r\n");
}

TEST(ApiPost, JoinsTheBaseUrlPathAndTheOperationPath) {
  // The first 58 characters are 28 for the request line with its CRLF, 26 for the Host line with
  // its CRLF and 4 of the next header, so a stray byte would shift the tail.
  EXPECT_EQ(PostRequest("api.exemplo.com.br", "/v1/voz/call", "x").substr(0, 58),
            "POST /v1/voz/call HTTP/1.0\r\nHost: api.exemplo.com.br\r\nAcce");
  ScriptedServer server({Answer(HttpReply("b"))});
  ApiPost(ServiceAt(server.base_url() + "v1/"), "voz/call", "");
  EXPECT_EQ(server.last_request().substr(0, 27), "POST /v1/voz/call HTTP/1.0\r");
}

// Covers the three ways a body can end: by an announced length, by a zero-size chunk and by the
// close. A body exactly at kReplyBodyBound must still be returned, whether length or close ends
// it. In the chunked case pieces of 3, 4 and 4 bytes join to 11, while the chunk extension and the
// trailer are dropped.
TEST(ApiPost, ReadsEachBodyFraming) {
  const struct {
    const char* name;
    ScriptedServer::Reply reply;
    std::string body;
  } cases[] = {
      {"content-length", Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde"), "abcde"},
      {"content-length, extra bytes ignored", Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcde"), "ab"},
      {"chunked", Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "3\r\n<a>\r\n4;ext=1\r\ntext\r\n4\r\n</a>\r\n0\r\nX-Trailer: t\r\n\r\n"),
       "<a>text</a>"},
      {"until close", Answer("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<a>until close</a>"), "<a>until close</a>"},
      {"until close, HTTP/1.1", Answer("HTTP/1.1 200 OK\r\n\r\nbody"), "body"},
      {"split across writes",
       {ScriptedServer::Send{"HTTP/1.1 2"}, ScriptedServer::Send{"00 OK\r\nContent-Le"},
        ScriptedServer::Send{"ngth: 3\r\n\r"}, ScriptedServer::Send{"\nabc"}},
       "abc"},
      {"any 2xx", Answer(HttpReply("fine", "HTTP/1.1 299 Whatever")), "fine"},
      {"status with a sign and leading zeros", Answer(HttpReply("fine", "HTTP/1.1 +0200 OK")), "fine"},
      {"no content", Answer("HTTP/1.1 204 No Content\r\n\r\n"), ""},
      {"300 KiB by length", Answer(HttpReply(std::string(300 << 10, 'L'))), std::string(300 << 10, 'L')},
      {"300 KiB until close", Answer("HTTP/1.0 200 OK\r\n\r\n" + std::string(300 << 10, 'C')), std::string(300 << 10, 'C')},
      {"the bound by length", Answer(HttpReply(std::string(kReplyBodyBound, 'L'))), std::string(kReplyBodyBound, 'L')},
      {"the bound until close", Answer("HTTP/1.0 200 OK\r\n\r\n" + std::string(kReplyBodyBound, 'C')),
       std::string(kReplyBodyBound, 'C')},
      {"empty Location is no redirection", Answer(HttpReply("x", "HTTP/1.0 200 OK", "Location: \r\n")), "x"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.reply});
    EXPECT_EQ(ApiPost(ServiceAt(server.base_url()), "p", "f"), c.body) << c.name;
  }
}

// The failure text is the status line after the HTTP version, double spaces included. The code is
// read as an integer: 2000 and -200 parse but lie outside the 2xx range, while abc, an overflowing
// number and the empty field left by two spaces are reported as invalid integers. A filled
// Location turns even a 201 into a failure, and a 100 Continue is taken as the final reply.
TEST(ApiPost, FailsOnEveryReplyThatIsNotASuccess) {
  const struct {
    ScriptedServer::Reply reply;
    std::string message;
  } cases[] = {
      {Answer(HttpReply("moved", "HTTP/1.1 302 Found", "Location: http://127.0.0.1:1/elsewhere\r\n")), "302 Found"},
      {Answer(HttpReply("", "HTTP/1.1 201 Created", "Location: /new\r\n")), "201 Created"},
      {Answer(HttpReply("<erro/>", "HTTP/1.1 404 Not Found")), "404 Not Found"},
      {Answer(HttpReply("", "HTTP/1.0 500 Erro  interno \xE7")), "500 Erro  interno ç"},
      {Answer(HttpReply("", "HTTP/1.1 503")), "503"},
      {Answer(HttpReply("", "HTTP/1.1 abc OK")), "'abc' is not a valid integer value"},
      {Answer(HttpReply("", "HTTP/1.1 2000 OK")), "2000 OK"},
      {Answer(HttpReply("", "HTTP/1.1 -200 OK")), "-200 OK"},
      {Answer(HttpReply("", "HTTP/1.1 99999999999999999999 OK")), "'99999999999999999999' is not a valid integer value"},
      {Answer(HttpReply("", "HTTP/1.1  200 OK")), "'' is not a valid integer value"},
      {Answer("HTTP/1.1 100 Continue\r\n\r\n" + HttpReply("<a/>")), "100 Continue"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.reply});
    EXPECT_EQ(FailureOf([&] { ApiPost(ServiceAt(server.base_url()), "p", "f"); }), c.message);
    EXPECT_EQ(server.connections(), 1u) << "nothing is followed or retried: " << c.message;
  }
}

// An announced length one byte over the bound gets the size message although no body byte follows,
// so the length is judged before the body is awaited. The head has its own, smaller bound, which
// also ends a stream that never completes a line.
TEST(ApiPost, FailsWhenTheReplyBreaksOff) {
  const std::string closed = "\nA conexão foi encerrada antes do fim da resposta";
  const struct {
    ScriptedServer::Reply reply;
    std::string message;
  } cases[] = {
      {Answer(""), "Falha ao receber a resposta de %s" + closed},
      {Answer("HTTP/1.1 200 OK\r\nContent-Le"), "Falha ao receber a resposta de %s" + closed},
      {Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), "Falha ao receber a resposta de %s" + closed},
      {Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"), "Falha ao receber a resposta de %s" + closed},
      {Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
       "Resposta HTTP inválida de %s\nO tamanho de um bloco não é um número hexadecimal"},
      {{ScriptedServer::Send{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, ScriptedServer::Reset{}},
       "Falha ao receber a resposta de %s\nConnection reset by peer"},
      {Answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kReplyBodyBound + 1) + "\r\n\r\n"),
       "A resposta de %s excede o limite de 1 MiB"},
      {Answer("HTTP/1.0 200 OK\r\n\r\n" + std::string(kReplyBodyBound + 1, 'b')), "A resposta de %s excede o limite de 1 MiB"},
      {Answer("HTTP/1.1 200 OK\r\nX: " + std::string(kReplyHeadBound + 1, 'x') + "\r\n\r\n"),
       "O cabeçalho da resposta de %s excede o limite de 64 KiB"},
      {Answer(std::string(kReplyHeadBound + 1, 'x')), "O cabeçalho da resposta de %s excede o limite de 64 KiB"},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.reply});
    std::string expected = c.message;
    // Each expected text must contain the placeholder: find would otherwise return npos and
    // replace would throw. The port is known only once the server runs, hence the late
    // substitution.
    expected.replace(expected.find("%s"), 2, "127.0.0.1:" + std::to_string(server.port()));
    const std::string failure = FailureOf([&] { ApiPost(ServiceAt(server.base_url()), "p", "f"); });
#ifdef _WIN32
    // Wine reports a reset that follows data as an orderly close in some runs.
    if (expected.ends_with("Connection reset by peer") && failure.ends_with(closed)) continue;
#endif
    EXPECT_EQ(failure, expected);
  }
}

// An address-space limit (RLIMIT_AS) for a child is POSIX's alone.
#ifndef _WIN32
// The helper program's outcome: its exit status and what it printed.
struct HelperRun {
  // Holds the raw value from waitpid. The initial -1 does not read as a normal exit, so a wait
  // that fails leaves a run that Succeeded rejects.
  int status = -1;
  std::string output;
};

// Starts the helper with the byte count and the URL as arguments, collects its standard output
// until the pipe closes, then reaps it. Reading comes before waiting because a child blocked on a
// full pipe would never exit. Throws when the pipe or the spawn fails; a later failure of the
// helper shows in the status.
HelperRun RunReplyUnderLimit(std::size_t extra_bytes, const std::string& base_url) {
  std::string program = ORLAVENT_REPLY_UNDER_LIMIT_PATH, extra = std::to_string(extra_bytes), url = base_url;
  char* argv[] = {program.data(), extra.data(), url.data(), nullptr};
  int fds[2];
  // Close-on-exec keeps the two original descriptors out of the helper, which then holds the pipe
  // through its standard output alone.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  testing::OwnedFd read_end(fds[0]);
  pid_t pid = -1;
  {
    // The scope closes the parent's write end before the read loop. While it stayed open, read
    // would not report end of file and the loop would hang.
    const testing::OwnedFd write_end(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 1 does not carry close-on-exec, so it survives into the helper
    // as standard output.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(spawned));
  }
  HelperRun run;
  char chunk[512];
  // Zero means that the helper's end is closed and finishes the loop. An interrupted read is
  // repeated; another error ends the reading with the output gathered so far.
  for (ssize_t n; (n = ::read(read_end.get(), chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.output.append(chunk, static_cast<std::size_t>(n));
  }
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

// A helper killed by a signal counts as failed, like one with a nonzero exit status. WEXITSTATUS
// has a meaning only once WIFEXITED holds, so the order of the two tests matters.
bool Succeeded(const HelperRun& run) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }

// A reply of unknown length used to take room for the whole body bound at
// once: with the memory it may hold bounded, 70 KiB read until the close ran
// out of memory where the same 70 KiB with a Content-Length was read.
TEST(ApiPost, AReplyUntilTheCloseNeedsNoMoreRoomThanOneWithALength) {
  const std::string body(70 * 1024, 'x');
  // Heads of the same size, so that both take the same room for them.
  ScriptedServer by_length({Answer("HTTP/1.0 200 OK\r\nContent-Length: 71680\r\n\r\n" + body)});
  // The filler header is 21 characters long, like the Content-Length line it replaces, so the two
  // heads have equal size.
  ScriptedServer until_close({Answer("HTTP/1.0 200 OK\r\nX-Filler-Of-Twenty: 0\r\n\r\n" + body)});
  // Announces the whole bound, sends 70 KiB and closes.
  ScriptedServer announced({Answer("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kReplyBodyBound) + "\r\n\r\n" + body)});

  // The least room the reply with a length needs, to 16 KiB.
  std::size_t fails = 0, succeeds = 64 << 20;
  // The bisection needs an upper end that works, so 64 MiB is tried first; the lower end of 0 is
  // taken as failing without a run.
  ASSERT_TRUE(Succeeded(RunReplyUnderLimit(succeeds, by_length.base_url())));
  // The needed room stays above fails and at or below succeeds. Halving 64 MiB down to 16 KiB
  // takes 12 helper runs, the first with 32 MiB, and the conditional picks which end moves to the
  // middle. The server must give its one scripted reply to all of these connections.
  while (succeeds - fails > 16 * 1024) {
    const std::size_t middle = (fails + succeeds) / 2;
    (Succeeded(RunReplyUnderLimit(middle, by_length.base_url())) ? succeeds : fails) = middle;
  }
  const HelperRun by_length_run = RunReplyUnderLimit(succeeds, by_length.base_url());
  EXPECT_EQ(by_length_run.output, "body 71680\n");

  const HelperRun until_close_run = RunReplyUnderLimit(succeeds, until_close.base_url());
  EXPECT_TRUE(Succeeded(until_close_run)) << "with " << succeeds << " bytes of room: " << until_close_run.output;
  EXPECT_EQ(until_close_run.output, "body 71680\n");
  // A length announced is not taken before its bytes come: with less room
  // than it would take, the reading ends in the break-off, not in running out
  // of memory. (Half the bound more leaves room for the failure's record.)
  const HelperRun announced_run = RunReplyUnderLimit(succeeds + kReplyBodyBound / 2, announced.base_url());
  EXPECT_EQ(Cp1252ToUtf8(announced_run.output), "Falha ao receber a resposta de 127.0.0.1:" + std::to_string(announced.port()) +
                                                    "\nA conexão foi encerrada antes do fim da resposta\n");
}
#endif

// The limit covers the whole reply, not a single read. A silent server, one that stops after 2 of
// 10 body bytes and one that trickles a valid reply must end in the same time-out. The drip's 50
// ms are shorter than the 300 ms limit, so a limit renewed at each arrival would not expire.
TEST(ApiPost, GivesUpAtTheReplyLimit) {
  const ScriptedServer::Reply cases[] = {
      {ScriptedServer::Stall{}},
      {ScriptedServer::Send{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"}, ScriptedServer::Stall{}},
      {ScriptedServer::Drip{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", 50ms}},
  };
  for (const auto& reply : cases) {
    ScriptedServer server({reply});
    Service service = ServiceAt(server.base_url());
    service.reply_limit = 300ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureOf([&] { ApiPost(service, "p", "f"); }),
              "Tempo esgotado aguardando a resposta de 127.0.0.1:" + std::to_string(server.port()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

TEST(ApiPost, AfterAFailureTheNextExchangeStartsClean) {
  // The replies are used in order, one per connection: a stall, an immediate close, then two
  // successes. Sharing one Service shows that a failed exchange does not spoil the next.
  ScriptedServer server({{ScriptedServer::Stall{}}, Answer(""), Answer(HttpReply("second")), Answer(HttpReply("third"))});
  Service service = ServiceAt(server.base_url());
  service.reply_limit = 200ms;
  EXPECT_NE(FailureOf([&] { ApiPost(service, "p", "f"); }).find("Tempo esgotado"), std::string::npos);
  EXPECT_NE(FailureOf([&] { ApiPost(service, "p", "f"); }).find("encerrada"), std::string::npos);
  service.reply_limit = 10s;
  EXPECT_EQ(ApiPost(service, "p", "f"), "second");
  EXPECT_EQ(ApiPost(service, "p", "f"), "third");
  EXPECT_EQ(server.connections(), 4u);
}

TEST(ApiPost, ReportsConnectionRefused) {
  const testing::UnusedPort unused;
  const std::string peer = "127.0.0.1:" + std::to_string(unused.port());
  EXPECT_EQ(FailureOf([&] { ApiPost(ServiceAt("http://" + peer + "/"), "p", "f"); }),
            "Não foi possível conectar a " + peer + "\nConnection refused");
}

// Starts a connection without waiting for it.
testing::OwnedFd ConnectingTo(const sockaddr_in& address) {
  testing::OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Has to precede connect, which could otherwise block on the very queue the caller fills. The
  // result of connect is ignored because an attempt still in progress is the expected outcome.
  testing::SetNonBlocking(fd.get());
  ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return fd;
}

TEST(ApiPost, GivesUpAtTheConnectLimit) {
  // A listener that never accepts and has a full queue: Linux drops further
  // SYNs, so a connect to it hangs without leaving the loopback interface.
  const testing::OwnedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The port was left at 0 for bind, so the system chose one; getsockname writes it into address,
  // from which the fillers, the probe and the service URL take it.
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  // Lives at test scope so that the connections still occupy the queue while ApiPost runs.
  std::vector<testing::OwnedFd> fillers;
  for (int i = 0; i < 4; ++i) fillers.push_back(ConnectingTo(address));
  // The test rests on that drop; where a kernel answers or refuses instead,
  // it cannot show the time limit.
  {
    const testing::OwnedFd probe = ConnectingTo(address);
    pollfd ready{};
    ready.fd = probe.get();
    ready.events = POLLOUT;
    // A poll that ends with 0 is the wanted outcome: the connect is still waiting. A positive
    // result means that the attempt has settled, and SO_ERROR then tells completion, 0, from
    // failure.
    if (::poll(&ready, 1, 100) > 0) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(probe.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
      GTEST_SKIP() << "a connect to a full accept queue "
                   << (error == 0 ? "completed" : std::string("failed: ") + std::strerror(error))
                   << " within 100 ms instead of waiting";
    }
  }
  const std::string peer = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  Service service = ServiceAt("http://" + peer + "/");
  service.connect_limit = 300ms;
  service.reply_limit = 10s;  // far from the connect limit: the time shows which one ended it
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf([&] { ApiPost(service, "p", "f"); }), "Tempo esgotado ao conectar a " + peer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ApiPost, ResolvesNamesThroughTheLookup) {
  ScriptedServer server({Answer(HttpReply("by name"))});
  Service service = ServiceAt("http://servico.teste:" + std::to_string(server.port()) + "/");
  std::string asked;
  // Answers with a loopback endpoint, so the made-up name needs no real resolver. The name is
  // stored by reference, which requires asked to outlive the call.
  service.lookup = [&asked](const std::string& host, std::uint16_t port) {
    asked = host;
    return Endpoints{{boost::asio::ip::make_address("127.0.0.1"), port}};
  };
  EXPECT_EQ(ApiPost(service, "p", "f"), "by name");
  EXPECT_EQ(asked, "servico.teste");
  EXPECT_EQ(server.last_request().substr(0, 40), "POST /p HTTP/1.0\r\nHost: servico.teste\r\nA");
}

// A lookup can fail in two ways. An exception it throws reaches the caller with its text
// unchanged, while an empty endpoint list makes ApiPost supply the second line itself.
TEST(ApiPost, ReportsAnUnknownHost) {
  Service service = ServiceAt("http://desconhecido.teste/");
  service.lookup = [](const std::string& host, std::uint16_t) -> Endpoints {
    Fail("Não foi possível resolver o nome " + host + "\nName or service not known");
  };
  EXPECT_EQ(FailureOf([&] { ApiPost(service, "p", "f"); }),
            "Não foi possível resolver o nome desconhecido.teste\nName or service not known");
  service.lookup = [](const std::string&, std::uint16_t) { return Endpoints{}; };
  EXPECT_EQ(FailureOf([&] { ApiPost(service, "p", "f"); }),
            "Não foi possível resolver o nome desconhecido.teste\nNenhum endereço encontrado");
}

TEST(ApiPost, AbandonsALookupThatNeverAnswers) {
  auto release = std::make_shared<std::promise<void>>();
  Service service = ServiceAt("http://lento.teste/");
  service.connect_limit = 200ms;
  // A shared_future can be copied along with the lambda, which a plain future could not. The
  // lambda owns its handle, so an abandoned lookup does not refer to the test's locals.
  service.lookup = [answer = release->get_future().share()](const std::string&, std::uint16_t) {
    answer.wait();
    return Endpoints{};
  };
  const auto start = std::chrono::steady_clock::now();
  // The connect limit also covers name resolution, and the message names port 80, the default for
  // an http URL without a port.
  EXPECT_EQ(FailureOf([&] { ApiPost(service, "p", "f"); }), "Tempo esgotado ao conectar a lento.teste:80");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Unblocks the waiting lookup after the checks. Released earlier, it would return an empty list
  // and the call would report a missing address instead of the time-out.
  release->set_value();
}

// A proxy that refuses a large request once it has its head (haproxy and
// squid answer 413 so) closes while the body is still going out: the send
// breaks, and the refusal already sent is the failure, with the broken send
// in the record. Without one, the broken send is the failure.
TEST(ApiPost, ARefusalSentBeforeTheBodyIsReadAfterTheSendBreaks) {
  if (testing::UnderWine()) {
    // Windows fails the pending send once the server closes with the body
    // unread (WSAECONNRESET); Wine leaves it waiting until the deadline in
    // most runs, as it does any pending send to a peer that has gone.
    GTEST_SKIP() << "Wine does not end a pending send when the peer resets";
  }
  const std::string form_line(std::size_t{16} << 20, 'a');  // far more than the socket buffers hold
  const struct {
    const char* name;
    std::string answer;
    std::string message;
    FailureKind kind;
  } cases[] = {
      {"413 sent", "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "413 Payload Too Large", FailureKind::kRefused},
      {"nothing sent", "", "Falha ao enviar a requisição a %s\n", FailureKind::kExchange},
  };
  for (const auto& c : cases) {
    ScriptedServer server({{ScriptedServer::AnswerBeforeTheBody{c.answer}}});
    const std::string peer = "127.0.0.1:" + std::to_string(server.port());
    Service service = ServiceAt(server.base_url());
    service.refusal_read_limit = 2s;
    const auto start = std::chrono::steady_clock::now();
    // Both kind and sent start at values that neither case expects, so a call that returns without
    // throwing fails the checks below.
    FailureKind kind = FailureKind::kInput;
    bool sent = true;
    std::string message, details;
    try {
      ApiPost(service, "p", form_line);
    } catch (const Error& e) {
      kind = e.report().kind;
      sent = e.report().RequestSent();
      message = Cp1252ToUtf8(e.what());
      details = ForErrorBox(e).details;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
    std::string expected = c.message;
    if (const std::size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, peer);
    EXPECT_TRUE(message.starts_with(expected)) << c.name << ": " << message;
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_FALSE(sent) << c.name << ": not all of it went out";
    // The same broken send can surface as a reset or as a broken pipe, depending on when the
    // system learns of the peer's close, so either wording is accepted.
    const bool broken = details.find("Connection reset by peer") != std::string::npos ||
                        details.find("Broken pipe") != std::string::npos;
    EXPECT_NE(details.find("Interrompida em:     envio da requisição"), std::string::npos) << c.name;
    EXPECT_NE(details.find("Motivo:              Falha ao enviar a requisição a " + peer), std::string::npos) << c.name;
    EXPECT_TRUE(broken) << c.name << ": " << details.substr(0, 3000);
    if (!c.answer.empty()) {
      EXPECT_NE(details.find("HTTP/1.1 413 Payload Too Large"), std::string::npos) << details.substr(0, 3000);
    }
  }
}

TEST(ApiPost, RefusesABaseUrlItCannotUse) {
  // The rejected forms are a single slash after the scheme, a missing host, ports outside 1 to
  // 65535 and a scheme other than http or https. rfind with position 0 can match at the start
  // alone, so it works as a prefix test.
  for (const char* url : {"https:/x/", "http:///", "https:///", "http://host:0/", "https://host:99999/", "ftp://x/"}) {
    EXPECT_EQ(FailureOf([&] { ApiPost(ServiceAt(url), "p", "f"); }).rfind("URL do serviço inválida: ", 0), 0u) << url;
  }
}

TEST(ApiPost, MessagesAreWindows1252) {
  ScriptedServer server({Answer("")});
  try {
    ApiPost(ServiceAt(server.base_url()), "p", "f");
    FAIL() << "no failure";
  } catch (const Error& e) {
    // Reads what() directly, without the conversion to UTF-8. In Windows-1252 the ã is the single
    // byte E3; UTF-8 would encode it as C3 A3 and the search would miss it.
    const std::string message = e.what();
    EXPECT_NE(message.find("conex\xE3o"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace orlavent
