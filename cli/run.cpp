#include "cli/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "api/actions.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/exchange_record.hpp"
#include "api/presenter.hpp"
#include "api/sms_segments.hpp"
#include "cli/base_url.hpp"
#include "cli/command_line.hpp"
#include "cli/input_text.hpp"
#include "cli/locale_text.hpp"

namespace orlavent::cli {
namespace {

constexpr const char* kSecretVariable = "ORLAVENT_CLIENT_SECRET";
constexpr const char* kTokenVariable = "ORLAVENT_ACCESS_TOKEN";

// Input the program refuses before anything is sent.
[[noreturn]] void RefuseInput(std::string_view utf8_sentence) { Fail(utf8_sentence, FailureKind::kInput); }

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads: nothing more to say
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string HelpText(std::string_view base_url) {
  return "Uso: api-orlavent [opções] AÇÃO [opções da ação]\n"
         "As ações do API Orlavent a partir da linha de comando, com os mesmos pedidos\n"
         "que a janela api-orlavent-teste envia.\n"
         "\n"
         "Ações:\n"
         "  token --client-id ID [--client-secret-file ARQ]\n"
         "      pede um access_token. O client_secret vem da entrada padrão (uma\n"
         "      linha), da primeira linha de ARQ ou da variável ORLAVENT_CLIENT_SECRET.\n"
         "      Escreve o token sozinho, com uma quebra de linha, na saída padrão.\n"
         "  sms --de N --para N [--texto TEXTO] [--token-file ARQ]\n"
         "      envia TEXTO como SMS. Sem --texto, a mensagem é a entrada padrão inteira\n"
         "      (as linhas unidas por CR LF, sem a quebra de linha do fim).\n"
         "  sms --contar [--texto TEXTO]\n"
         "      não envia nada e não pede token: escreve na saída padrão uma estimativa\n"
         "      de quantos SMS o texto custa. GSM-7 se todos os caracteres estão no\n"
         "      alfabeto GSM 03.38 (^ { } \\ [ ~ ] | € contam 2), senão UCS-2; um SMS\n"
         "      leva 160 ou 70 caracteres, um texto maior vai em partes de 153 ou 67.\n"
         "      O serviço não diz como codifica nem divide: pode contar de outro modo.\n"
         "  voz --de N --para N [--texto TEXTO] [--token-file ARQ]\n"
         "      o mesmo, como mensagem de voz.\n"
         "  chamada --origem N --destino N [--token-file ARQ]\n"
         "      faz uma chamada de origem para destino.\n"
         "  O access_token de sms, voz e chamada vem da primeira linha de ARQ ou da\n"
         "  variável ORLAVENT_ACCESS_TOKEN; elas escrevem na saída padrão o texto\n"
         "  que o serviço responde.\n"
         "\n"
         "Opções:\n"
         "  --base-url URL   usa URL nesta execução (http ou https, um servidor, uma\n"
         "                   porta opcional, terminada em \"/\")\n"
         "  --detalhes, -v   mostra na saída de erro o registro da troca, com o\n"
         "                   client_secret e o access_token mascarados; o de sms e\n"
         "                   voz começa pela estimativa de SMS do texto\n"
         "  --help, -h       mostra esta ajuda\n"
         "  --version        mostra a versão e a URL do serviço\n"
         "\n"
         "O client_secret e o access_token nunca são aceitos como argumentos (qualquer\n"
         "usuário da máquina lê a linha de comando); mais de uma fonte para um deles é\n"
         "recusada. Nada é guardado.\n"
         "\n"
         "Saída: 0 sucesso; 1 o serviço recusou o pedido; 2 a resposta não tem o\n"
         "elemento esperado ou não é XML bem formado; 3 falha de rede ou tempo esgotado;\n"
         "64 uso incorreto ou texto que não pode ser enviado (nada foi enviado).\n"
         "\n"
         "URL do serviço: " +
         std::string(base_url) + "\n";
}

int ExitStatus(FailureKind kind) {
  switch (kind) {
    case FailureKind::kRefused: return kRefused;
    case FailureKind::kReply: return kBadReply;
    case FailureKind::kInput: return kUsage;
    case FailureKind::kExchange: break;
  }
  return kExchange;
}

// The terminal's echo, turned off while a secret is typed and back on when
// this goes, or when a signal ends the program first.
class HiddenInput {
 public:
  explicit HiddenInput(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_fd_ = fd_;
    active_ = saved_;
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, Restore);
    hidden_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~HiddenInput() {
    if (!hidden_) return;
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  static void Restore(int signal) {
    ::tcsetattr(active_fd_, TCSAFLUSH, &active_);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }

  static inline int active_fd_ = -1;
  static inline termios active_{};
  int fd_;
  termios saved_{};
  bool hidden_ = false;
};

// Standard input up to its first line break (`line`) or its end.
std::string ReadInput(bool line) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, line ? 1 : sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RefuseInput(std::string("não foi possível ler a entrada padrão: ") + std::strerror(errno));
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (line && text.back() == '\n') break;
  }
  return text;
}

// A file that other users can read is still used, as the sandbox does, but said.
std::string FirstLineOfFile(const std::string& path, std::string_view what) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RefuseInput("não foi possível ler " + std::string(what) + " de " + path + ": " + std::strerror(errno));
  if (struct stat info{}; ::fstat(fd, &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    const std::string warning = "api-orlavent: aviso: outros usuários podem ler o arquivo " + path + " (permissões " +
                                mode + "), que guarda " + std::string(what) + "; ele é usado assim mesmo. Para que só "
                                "você o leia: chmod 600 " + path + "\n";
    WriteAll(STDERR_FILENO, warning);
  }
  std::string text;
  char chunk[4096];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.find('\n') != std::string::npos) break;
  }
  ::close(fd);
  if (error != 0) RefuseInput("não foi possível ler " + std::string(what) + " de " + path + ": " + std::strerror(error));
  return std::string(FirstLine(text));
}

// One source of a secret: a file or a variable, at most one of them given.
std::optional<std::string> SecretFrom(const std::string* file, const char* variable, std::string_view what,
                                      std::string_view file_option) {
  const char* from_environment = std::getenv(variable);
  if (file && from_environment) {
    RefuseInput(std::string(what) + " foi dado duas vezes, com " + std::string(file_option) + " e em " +
                     variable + ": dê só um");
  }
  if (file) return FirstLineOfFile(*file, what);
  if (from_environment) return std::string(from_environment);
  return std::nullopt;
}

class Program {
 public:
  Program(std::string_view built_base_url, std::string_view version)
      : built_base_url_(built_base_url), version_(version), locale_(LocaleText::FromLocale()) {}

  int Run(std::span<const char* const> arguments) {
    Command command;
    try {
      command = ParseCommandLine(arguments);
      if (command.base_url) {
        if (const auto problem = BaseUrlProblem(*command.base_url)) {
          throw UsageError("--base-url \"" + *command.base_url + "\" não serve: " + *problem);
        }
      }
    } catch (const UsageError& e) {
      return Usage(e.what());
    }
    const std::string base_url = command.base_url ? *command.base_url : built_base_url_;
    if (command.kind == Command::Kind::kHelp) {
      Out(HelpText(base_url));
      return kSuccess;
    }
    if (command.kind == Command::Kind::kVersion) {
      Out("api-orlavent " + version_ + "\nURL do serviço: " + base_url + "\n");
      return kSuccess;
    }
    details_ = command.details;
    service_.base_url = base_url;
    try {
      return Act(command);
    } catch (const UsageError& e) {
      return Usage(e.what());
    } catch (const Error& e) {
      return Failed(e);
    }
  }

 private:
  int Act(const Command& command) {
    if (command.count) {
      // An estimate of an empty text is an answer too: 0 SMS.
      const std::string message = Message(command.Option("texto"), true);
      Out(Cp1252ToUtf8(SegmentEstimateText(SmsSegments(message))) + "\n");
      return kSuccess;
    }
    if (command.action == Action::kToken) {
      const std::string client_id = ToWire("--client-id", *command.Option("client-id"));
      const std::string secret = ClientSecret(command.Option("client-secret-file"));
      WarnIfInTheClear();
      const TokenResult result = RequestToken(service_, client_id, secret, record_);
      // The token goes to standard output alone; the record masks it.
      ShowRecord(result.token);
      // The sentence to the operator, the token alone to whatever reads the output.
      std::string_view sentence(result.information);
      sentence.remove_suffix(result.token.size());
      while (sentence.ends_with(' ')) sentence.remove_suffix(1);
      Err(Cp1252ToUtf8(sentence) + "\n");
      Result(result.token);
      return kSuccess;
    }
    const std::string token = AccessToken(command.Option("token-file"));
    std::string text;
    if (command.action == Action::kCall) {
      const std::string caller = ToWire("--origem", *command.Option("origem"));
      const std::string callee = ToWire("--destino", *command.Option("destino"));
      WarnIfInTheClear();
      text = PlaceCall(service_, token, caller, callee, record_);
    } else {
      const std::string sender = ToWire("--de", *command.Option("de"));
      const std::string recipient = ToWire("--para", *command.Option("para"));
      const std::string message = Message(command.Option("texto"));
      estimate_ = SegmentEstimateText(SmsSegments(message));
      WarnIfInTheClear();
      text = command.action == Action::kSms ? SendSms(service_, token, message, sender, recipient, record_)
                                            : SendVoice(service_, token, message, sender, recipient, record_);
    }
    ShowRecord();
    Result(text);
    return kSuccess;
  }

  std::string ClientSecret(const std::string* file) {
    std::optional<std::string> secret = SecretFrom(file, kSecretVariable, "o client_secret", "--client-secret-file");
    if (!secret) {
      if (::isatty(STDIN_FILENO)) {
        // Echo off before the prompt: what is typed as soon as it shows is not echoed.
        const HiddenInput hidden(STDIN_FILENO);
        Err("client_secret: ");
        secret = std::string(FirstLine(ReadInput(true)));
        Err("\n");
      } else {
        secret = std::string(FirstLine(ReadInput(true)));
      }
    }
    return SecretToWire("client_secret", *secret);
  }

  std::string AccessToken(const std::string* file) {
    const std::optional<std::string> token = SecretFrom(file, kTokenVariable, "o access_token", "--token-file");
    if (!token) {
      throw UsageError(std::string("falta o access_token: dê-o com --token-file ARQ ou em ") + kTokenVariable);
    }
    return SecretToWire("access_token", *token);
  }

  std::string Message(const std::string* given, bool may_be_empty = false) {
    std::string text;
    const char* label = "--texto";
    if (given) {
      text = MessageLines(*given, false);
    } else {
      if (::isatty(STDIN_FILENO)) Err("Digite a mensagem e termine com Ctrl+D:\n");
      text = MessageLines(ReadInput(false), true);
      label = "Mensagem (entrada padrão)";
    }
    if (text.empty() && !may_be_empty) {
      throw UsageError("a mensagem está vazia: dê-a com --texto TEXTO ou na entrada padrão");
    }
    return ToWire(label, text);
  }

  // Text in the locale's encoding as Windows-1252; a character that
  // Windows-1252 cannot hold is refused by name and place.
  std::string ToWire(std::string_view label, std::string_view text) const {
    return SendableText(label, Utf8(label, text), false);
  }

  // The same for a secret, whose characters are never shown: only the place.
  std::string SecretToWire(std::string_view label, std::string_view text) const {
    return SendableText(label, Utf8(label, text), true);
  }

  std::string Utf8(std::string_view label, std::string_view text) const {
    std::optional<NotText> not_text;
    std::string utf8 = locale_.ToUtf8(text, not_text);
    if (not_text) {
      RefuseInput(std::string(label) + " contém bytes que não formam texto em " + locale_.codeset() +
                       ", linha " + std::to_string(not_text->line) + ", posição " + std::to_string(not_text->position));
    }
    return utf8;
  }

  void WarnIfInTheClear() {
    if (CrossesTheNetworkInTheClear(service_.base_url)) {
      Err("api-orlavent: aviso: " + service_.base_url +
          " não é desta máquina e não usa https: o client_secret e o access_token atravessam a rede sem cifra\n");
    }
  }

  void ShowRecord(std::string_view issued_token = {}) {
    if (details_) Err(Estimated(RecordText(record_, issued_token)));
  }

  int Failed(const Error& e) {
    const ShownFailure shown = ForTerminal(e);
    if (e.Kind() == FailureKind::kInput) {
      Err("api-orlavent: " + shown.message + "\n");
    } else {
      Err(shown.message + "\n");
    }
    if (details_ && !shown.details.empty()) Err("\n" + Estimated(shown.details));
    return ExitStatus(e.Kind());
  }

  int Usage(const std::string& problem) {
    Err("api-orlavent: " + problem + "\nUse \"api-orlavent --help\" para ver as ações e as opções.\n");
    return kUsage;
  }

  // What the service sent, for the output: as it is for a script, with its
  // control bytes shown for a terminal.
  void Result(std::string_view cp1252) {
    Out((::isatty(STDOUT_FILENO) ? ServerTextShown(cp1252) : Cp1252ToUtf8(cp1252)) + "\n");
  }

  // A message's record (UTF-8) opens with its segment estimate, one line.
  std::string Estimated(std::string_view record) const {
    return estimate_.empty() ? std::string(record) : Cp1252ToUtf8(estimate_) + "\n" + std::string(record);
  }

  // Both take UTF-8 and write the locale's encoding.
  void Out(std::string_view utf8) const { WriteAll(STDOUT_FILENO, locale_.FromUtf8(utf8)); }
  void Err(std::string_view utf8) const { WriteAll(STDERR_FILENO, locale_.FromUtf8(utf8)); }

  std::string built_base_url_;
  std::string version_;
  LocaleText locale_;
  Service service_;
  ExchangeRecord record_;
  std::string estimate_;  // Windows-1252; sms and voz only
  bool details_ = false;
};

}  // namespace

int Run(int argc, const char* const* argv, std::string_view built_base_url, std::string_view version) {
  Program program(built_base_url, version);
  return program.Run(std::span<const char* const>(argv + 1, argc > 0 ? static_cast<std::size_t>(argc - 1) : 0));
}

}  // namespace orlavent::cli
