#include "cli/run.hpp"

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "api/actions.hpp"
#include "api/bounds.hpp"
#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/exchange_record.hpp"
#include "api/presenter.hpp"
#include "api/secret_file.hpp"
#include "api/sms_segments.hpp"
#include "api/url_check.hpp"
#include "cli/base_url.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "cli/input_text.hpp"
#include "cli/locale_text.hpp"

namespace orlavent::cli {
namespace {

constexpr const char* kSecretVariable = "ORLAVENT_CLIENT_SECRET";
constexpr const char* kTokenVariable = "ORLAVENT_ACCESS_TOKEN";

// Input the program refuses before anything is sent.
[[noreturn]] void RefuseInput(std::string_view utf8_sentence) { Fail(utf8_sentence, FailureKind::kInput); }

// The output a caller relies on could not be written.
struct OutputError {
  std::error_code error;
};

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
         "                   porta e um caminho opcionais, terminada em \"/\")\n"
         "  --detalhes, -v   mostra na saída de erro o registro da troca, com o\n"
         "                   client_secret e o access_token mascarados; o de sms e\n"
         "                   voz traz numa linha a estimativa de SMS do texto\n"
         "  --help, -h       mostra esta ajuda\n"
         "  --version        mostra a versão e a URL do serviço\n"
         "\n"
         "O client_secret e o access_token nunca são aceitos como argumentos (qualquer\n"
         "usuário da máquina lê a linha de comando); mais de uma fonte para um deles é\n"
         "recusada. Nada é guardado.\n"
         "\n"
         "Saída: 0 o serviço respondeu com 2xx, e seu texto, na saída padrão, é para\n"
         "ler: o serviço também recusa nesse texto; 1 o serviço recusou o pedido; 2 a\n"
         "resposta não tem o elemento esperado, não é XML bem formado ou tem um\n"
         "cabeçalho de mais de 64 KiB; 3 falha de rede, tempo esgotado ou resposta que\n"
         "não é HTTP; 64 uso incorreto ou texto que não pode ser enviado (nada foi\n"
         "enviado); 71 falta de memória; 74 a saída padrão não pôde ser escrita (o\n"
         "resultado se perdeu).\n"
         "\n"
         "URL do serviço: " +
         std::string(base_url) + "\n";
}

// There is no default label, so a compiler that checks enum switches can point out a new kind;
// without a case of its own it would end as kExchange. kInput shares 64 with the usage errors.
int ExitStatus(FailureKind kind) {
  switch (kind) {
    case FailureKind::kRefused: return kRefused;
    case FailureKind::kReply: return kBadReply;
    case FailureKind::kInput: return kUsage;
    case FailureKind::kExchange: break;
  }
  return kExchange;
}

// Standard input to its end, the message: no more than kMessageBound.
std::string ReadMessage() {
  std::string text;
  char block[4096];
  for (;;) {
    std::error_code error;
    const std::size_t n = ReadInput(block, error);
    if (error) RefuseInput("não foi possível ler a entrada padrão: " + ErrorText(error));
    if (n == 0) break;
    text.append(block, n);
    if (text.size() > kMessageBound + 2) break;  // too long even without a final CR LF
  }
  return text;
}

class Program {
 public:
  Program(std::string_view built_base_url, std::string_view version)
      : built_base_url_(built_base_url), version_(version) {}

  int Run(std::span<const char* const> arguments) {
    Command command;
    try {
      command = ParseCommandLine(arguments);
      if (command.base_url) {
        if (const auto problem = BaseUrlProblem(*command.base_url)) {
          // One past the bound is not repeated: it is no URL anyone meant.
          const bool shown = command.base_url->size() <= kUrlBound;
          throw UsageError("--base-url" + (shown ? " \"" + *command.base_url + "\"" : std::string()) +
                           " não serve: " + *problem);
        }
      }
    } catch (const UsageError& e) {
      return Usage(e.what());
    }
    const std::string base_url = command.base_url ? *command.base_url : built_base_url_;
    try {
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
      return Act(command);
    } catch (const OutputError& e) {
      return OutputFailed(e);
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
      record_.SetSmsEstimate(SmsSegments(message));
      WarnIfInTheClear();
      text = command.action == Action::kSms ? SendSms(service_, token, message, sender, recipient, record_)
                                            : SendVoice(service_, token, message, sender, recipient, record_);
    }
    ShowRecord();
    Result(text);
    return kSuccess;
  }

  // A secret as it was given, and its encoding.
  struct Given {
    std::string text;
    LocaleText encoding;
  };

  static Given FromInput(std::string line) {
    const LocaleText encoding = TextOfInput(line);
    return Given{std::move(line), encoding};
  }

  std::string ClientSecret(const std::string* file) {
    constexpr const char* kWhat = "o client_secret";
    std::optional<Given> secret = SecretFrom(file, kSecretVariable, kWhat, "--client-secret-file");
    if (!secret) {
      if (IsTerminal(Stream::kInput)) {
        // Echo off before the prompt: what is typed as soon as it shows is not echoed.
        const HiddenInput hidden;
        Err("client_secret: ");
        secret = FromInput(SecretLineOf(ReadInput, "da entrada padrão", kWhat));
        Err("\n");
      } else {
        secret = FromInput(SecretLineOf(ReadInput, "da entrada padrão", kWhat));
      }
    }
    return SecretToWire("client_secret", *secret);
  }

  // One source of a secret: a file or a variable, at most one of them given.
  // A file that other users can read is still used, as the sandbox does, but said.
  std::optional<Given> SecretFrom(const std::string* file, const char* variable, std::string_view what,
                                  std::string_view file_option) const {
    std::optional<std::string> from_environment = Environment(variable);
    if (file && from_environment) {
      RefuseInput(std::string(what) + " foi dado duas vezes, com " + std::string(file_option) + " e em " +
                       variable + ": dê só um");
    }
    if (from_environment) return Given{std::move(*from_environment), arguments_};
    if (!file) return std::nullopt;
    SecretFile read = ReadSecretFile(*file, what);
    if (read.shared_mode) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", *read.shared_mode);
      Err("api-orlavent: aviso: outros usuários podem ler o arquivo " + *file + " (permissões " + mode +
          "), que guarda " + std::string(what) + "; ele é usado assim mesmo. Para que só você o leia: chmod 600 " +
          *file + "\n");
    }
    const LocaleText encoding = TextOfFile(read.line);
    return Given{std::move(read.line), encoding};
  }

  std::string AccessToken(const std::string* file) {
    const std::optional<Given> token = SecretFrom(file, kTokenVariable, "o access_token", "--token-file");
    if (!token) {
      throw UsageError(std::string("falta o access_token: dê-o com --token-file ARQ ou em ") + kTokenVariable);
    }
    return SecretToWire("access_token", *token);
  }

  std::string Message(const std::string* given, bool may_be_empty = false) {
    std::string text;
    const char* label = "--texto";
    std::optional<LocaleText> read_as;  // the input's, when it came from there
    if (given) {
      if (given->size() > kMessageBound) RefuseInput("--texto passa de " + BoundText(kMessageBound));
      text = MessageLines(*given, false);
    } else {
      if (IsTerminal(Stream::kInput)) Err("Digite a mensagem e termine com " + std::string(EndOfInputKeys()) + ":\n");
      const std::string input = ReadMessage();
      std::string_view message(input);
      if (message.ends_with('\n')) message.remove_suffix(message.ends_with("\r\n") ? 2 : 1);
      if (message.size() > kMessageBound) {
        RefuseInput("a mensagem da entrada padrão passa de " + BoundText(kMessageBound));
      }
      text = MessageLines(input, true);
      label = "Mensagem (entrada padrão)";
      read_as = TextOfInput(input);
    }
    if (text.empty() && !may_be_empty) {
      throw UsageError("a mensagem está vazia: dê-a com --texto TEXTO ou na entrada padrão");
    }
    return ToWire(label, text, read_as.value_or(arguments_));
  }

  // Text in `encoding` (an argument's by default) as Windows-1252; a
  // character that Windows-1252 cannot hold is refused by name and place.
  std::string ToWire(std::string_view label, std::string_view text) const { return ToWire(label, text, arguments_); }
  std::string ToWire(std::string_view label, std::string_view text, const LocaleText& encoding) const {
    return SendableText(label, Utf8(label, text, encoding), false);
  }

  // The same for a secret, whose characters are never shown: only the place.
  std::string SecretToWire(std::string_view label, const Given& secret) const {
    return SendableText(label, Utf8(label, secret.text, secret.encoding), true);
  }

  std::string Utf8(std::string_view label, std::string_view text, const LocaleText& encoding) const {
    std::optional<NotText> not_text;
    std::string utf8 = encoding.ToUtf8(text, not_text);
    if (not_text) {
      RefuseInput(std::string(label) + " contém bytes que não formam texto em " + encoding.codeset() +
                       ", linha " + std::to_string(not_text->line) + ", posição " + std::to_string(not_text->position));
    }
    return utf8;
  }

  // Warns and lets the request go on. It is called once the input is ready, so a refused input is
  // not preceded by this warning.
  void WarnIfInTheClear() {
    if (CrossesTheNetworkInTheClear(service_.base_url)) {
      Err("api-orlavent: aviso: " + service_.base_url +
          " não é desta máquina e não usa https: o client_secret e o access_token atravessam a rede sem cifra\n");
    }
  }

  void ShowRecord(std::string_view issued_token = {}) {
    if (details_) Err(RecordText(record_, issued_token));
  }

  int Failed(const Error& e) {
    const ShownFailure shown = ForTerminal(e);
    if (e.Kind() == FailureKind::kInput) {
      Err("api-orlavent: " + shown.message + "\n");
    } else {
      Err(shown.message + "\n");
    }
    if (details_ && !shown.details.empty()) Err("\n" + shown.details);
    return ExitStatus(e.Kind());
  }

  int Usage(const std::string& problem) {
    Err("api-orlavent: " + problem + "\nUse \"api-orlavent --help\" para ver as ações e as opções.\n");
    return kUsage;
  }

  // What the service sent, for the output: as it is for a script, with its
  // control bytes shown for a terminal.
  void Result(std::string_view cp1252) {
    Out((IsTerminal(Stream::kOutput) ? ServerTextShown(cp1252) : Cp1252ToUtf8(cp1252)) + "\n");
  }

  // Both take UTF-8 and write the locale's encoding. What goes to standard
  // output is the result a caller relies on: a write that fails ends the
  // program (see Run). Standard error only informs: once a write to it has
  // failed, nothing more is tried there.
  void Out(std::string_view utf8) const {
    if (const std::error_code error = WriteAll(Stream::kOutput, out_.FromUtf8(utf8))) throw OutputError{error};
  }
  void Err(std::string_view utf8) const {
    if (err_failed_) return;
    err_failed_ = static_cast<bool>(WriteAll(Stream::kError, err_.FromUtf8(utf8)));
  }

  // A reader that went away (`| head -n1`) wants no more and needs no word;
  // anything else is said, while standard error still works.
  int OutputFailed(const OutputError& e) const {
    if (!ReaderGone(e.error)) {
      Err("api-orlavent: não foi possível escrever na saída padrão: " + ErrorText(e.error) + "\n");
    }
    return kOutputFailed;
  }

  std::string built_base_url_;
  std::string version_;
  // The encodings of the arguments and the environment, and of the outputs.
  const LocaleText arguments_ = ArgumentText();
  const LocaleText out_ = TextOf(Stream::kOutput);
  const LocaleText err_ = TextOf(Stream::kError);
  Service service_;
  ExchangeRecord record_;
  bool details_ = false;
  mutable bool err_failed_ = false;
};

}  // namespace

int Run(std::span<const std::string> arguments, std::string_view built_base_url, std::string_view version) {
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  Program program(built_base_url, version);
  return program.Run(pointers);
}

}  // namespace orlavent::cli
