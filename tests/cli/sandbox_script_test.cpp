// The smoke check an operator scripts, through the bundled sandbox: get a
// token, send an SMS, a voice message and a call, and fail loudly otherwise.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_process.hpp"
#include "tests/fixture/scripted_server.hpp"
#ifndef _WIN32
#include "tests/fixture/sandbox_process.hpp"
#endif

namespace {

using orlavent::testing::CliOutcome;
using orlavent::testing::HttpReply;
using orlavent::testing::ProcessId;
using orlavent::testing::RunCli;
using orlavent::testing::ScriptedServer;

#ifdef _WIN32
// The sandbox as the POSIX fixture gives it: on a free loopback port, its
// log kept. Windows has no SIGTERM: it is ended from outside.
class Sandbox {
 public:
  Sandbox(std::vector<std::string> arguments, std::vector<std::string> environment)
      : program_(Started(std::move(arguments), std::move(environment))) {
    const std::string where = "Sandbox do API Orlavent em http://127.0.0.1:";
    if (!program_.WaitForOutput(where, std::chrono::seconds(20))) {
      throw std::runtime_error("the sandbox did not start: " + program_.output());
    }
    const std::string log = program_.output();
    const std::size_t port = log.find(where) + where.size();
    port_ = static_cast<std::uint16_t>(std::stoi(log.substr(port)));
    base_url_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
  }
  const std::string& base_url() const { return base_url_; }
  std::uint16_t port() const { return port_; }
  std::string output() const { return program_.output(); }
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    return program_.WaitForOutput(text, limit);
  }
  void Stop() { program_.End(); }

 private:
  static orlavent::testing::CliRun Started(std::vector<std::string> arguments, std::vector<std::string> environment) {
    arguments.insert(arguments.begin(), {"--port", "0"});
    // It writes UTF-8 wherever it runs.
    return {.arguments = std::move(arguments), .environment = std::move(environment), .program = ORLAVENT_SANDBOX_PATH,
            .bytes_as_they_are = true};
  }

  orlavent::testing::RunningProgram program_;
  std::string base_url_;
  std::uint16_t port_ = 0;
};
#else
using Sandbox = orlavent::testing::SandboxProcess;
#endif

std::size_t RequestsLogged(const Sandbox& sandbox) {
  const std::string log = sandbox.output();
  std::size_t count = 0;
  for (std::size_t at = log.find("POST /"); at != std::string::npos; at = log.find("POST /", at + 1)) ++count;
  return count;
}

TEST(CliThroughTheSandbox, TheOperatorsSmokeCheckReachesEveryExitStatus) {
  const std::string secret = "Segredo do operador 42";
  Sandbox sandbox({"--client-id", "operador"}, {"ORLAVENT_SANDBOX_CLIENT_SECRET=" + secret});
  const std::string url = sandbox.base_url();
  std::string command_lines;
#ifdef _WIN32  // read from /proc
  const auto keep_command_line = [](ProcessId) {};
#else
  const auto keep_command_line = [&](ProcessId pid) { command_lines += orlavent::testing::CommandLineOf(pid) + "\n"; };
#endif

  // TOKEN=$(api-orlavent token --client-id operador < secret)
  const CliOutcome token = RunCli({.arguments = {"--base-url", url, "--detalhes", "token", "--client-id", "operador"},
                                   .input = secret + "\n",
                                   .before_input = keep_command_line});
  ASSERT_EQ(token.status, 0) << token.err;
  ASSERT_EQ(token.out.size(), 49u) << token.out;  // the token alone, and a line break
  EXPECT_EQ(token.out.find_first_not_of("0123456789abcdef"), 48u);
  const std::string access_token = token.out.substr(0, 48);
  EXPECT_TRUE(token.err.ends_with("\nLogin realizado com sucesso, seu access_token e:\n")) << token.err;

  const std::filesystem::path token_file = std::filesystem::path(::testing::TempDir()) / "api-orlavent-token";
  std::ofstream(token_file) << token.out;

  // An SMS of accented lines from standard input, the token from its file.
  const CliOutcome sms = RunCli({.arguments = {"--base-url", url, "-v", "sms", "--de", "+5511 3000-0000", "--para",
                                               "+5521999990000", "--token-file", token_file.string()},
                                 .input = "Olá, João!\nAção às 15h: café.\n",
                                 .before_input = keep_command_line});
  EXPECT_EQ(sms.status, 0) << sms.err;
  EXPECT_EQ(sms.out, "Mensagem enviada como SMS de +5511 3000-0000 para +5521999990000.\n");
  // What went out, as the record shows it: Windows-1252, lines joined by CR LF.
  EXPECT_NE(sms.err.find("texto=Ol%E1%2C+Jo%E3o%21%0D%0AA%E7%E3o+%E0s+15h%3A+caf%E9.&tipo=texto"), std::string::npos)
      << sms.err;

  const CliOutcome voice = RunCli({.arguments = {"--base-url", url, "-v", "voz", "--de", "1130000000", "--para",
                                                 "21999990000", "--texto", "Bom dia, até já"},
                                   .environment = {"ORLAVENT_ACCESS_TOKEN=" + access_token},
                                   .before_input = keep_command_line});
  EXPECT_EQ(voice.status, 0) << voice.err;
  EXPECT_EQ(voice.out, "Mensagem de voz enviada de 1130000000 para 21999990000.\n");

  const CliOutcome call = RunCli({.arguments = {"--base-url", url, "-v", "chamada", "--origem", "1130000000",
                                                "--destino", "21999990000"},
                                  .environment = {"ORLAVENT_ACCESS_TOKEN=" + access_token},
                                  .before_input = keep_command_line});
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_EQ(call.out, "Chamada realizada de 1130000000 para 21999990000.\n");

  // Neither the secret nor the token where others can read them, nor in an
  // output or a record that was not meant for them.
#ifndef _WIN32
  EXPECT_NE(command_lines.find("token --client-id operador"), std::string::npos) << command_lines;
#endif
  EXPECT_EQ(command_lines.find(secret), std::string::npos) << command_lines;
  EXPECT_EQ(command_lines.find(access_token), std::string::npos) << command_lines;
  for (const CliOutcome* outcome : {&token, &sms, &voice, &call}) {
    EXPECT_EQ(outcome->out.find(secret), std::string::npos);
    EXPECT_EQ(outcome->err.find(secret), std::string::npos) << outcome->err;
    EXPECT_NE(outcome->err.find("---- Requisição ("), std::string::npos) << outcome->err;
  }
  for (const CliOutcome* outcome : {&sms, &voice, &call}) {
    EXPECT_EQ(outcome->out.find(access_token), std::string::npos);
    EXPECT_EQ(outcome->err.find(access_token), std::string::npos) << outcome->err;
  }

  // 64: a usage error; then 1: the service refuses a wrong secret. The
  // sandbox logs on a thread of its own, in order: once the refusal is
  // logged, anything the usage error had sent would be logged before it.
  const CliOutcome usage = RunCli({.arguments = {"--base-url", url, "chamada", "--origem", "1"},
                                   .environment = {"ORLAVENT_ACCESS_TOKEN=" + access_token}});
  EXPECT_EQ(usage.status, 64);
  EXPECT_EQ(usage.err, "api-orlavent: a ação chamada precisa de --destino\n"
                       "Use \"api-orlavent --help\" para ver as ações e as opções.\n");

  const CliOutcome refused = RunCli({.arguments = {"--base-url", url, "token", "--client-id", "operador"}, .input = "errado\n"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "401 Unauthorized.\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(sandbox.WaitForOutput("POST /request_token 401", std::chrono::seconds(10))) << sandbox.output();
  EXPECT_EQ(RequestsLogged(sandbox), 5u) << sandbox.output();

  // 2: a reply without the element (the sandbox always has one; a stand-in
  // server here).
  ScriptedServer broken({orlavent::testing::Answer(HttpReply("<html>manutenção</html>"))});
  const CliOutcome bad_reply = RunCli({.arguments = {"--base-url", broken.base_url(), "chamada", "--origem", "1", "--destino", "2"},
                                       .environment = {"ORLAVENT_ACCESS_TOKEN=" + access_token}});
  EXPECT_EQ(bad_reply.status, 2);
  EXPECT_EQ(bad_reply.err, "A resposta do serviço não contém o elemento //orlavent/msg.\n");

  // 3: the service is gone.
#ifdef _WIN32
  sandbox.Stop();
#else
  const int stopped = sandbox.Stop();
  EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << stopped;
#endif
  const CliOutcome gone = RunCli({.arguments = {"--base-url", url, "chamada", "--origem", "1", "--destino", "2"},
                                  .environment = {"ORLAVENT_ACCESS_TOKEN=" + access_token}});
  EXPECT_EQ(gone.status, 3);
  EXPECT_TRUE(gone.err.starts_with("Não foi possível conectar a 127.0.0.1:" + std::to_string(sandbox.port()) + "\n"))
      << gone.err;
  std::filesystem::remove(token_file);
}

}  // namespace
