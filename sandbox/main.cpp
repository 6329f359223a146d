// orlavent-sandbox: a local stand-in for the API Orlavent.
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

#include <boost/asio/signal_set.hpp>

#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/secret_file.hpp"
#include "sandbox/log_output.hpp"
#include "sandbox/server.hpp"

namespace {

namespace asio = boost::asio;
using orlavent::sandbox::Credentials;

// The usage text below spells this name out by hand, so a rename has to touch both.
constexpr const char* kSecretVariable = "ORLAVENT_SANDBOX_CLIENT_SECRET";

// Printed by --help on standard output and by Usage() on standard error. The defaults it quotes
// are typed in, so they must follow the initialisers of Options and Credentials.
constexpr std::string_view kUsage =
    "Uso: orlavent-sandbox [opções]\n"
    "Responde como o API Orlavent (request_token, sms/send, voz/call) nesta máquina.\n"
    "\n"
    "  --port N                   porta em que escuta (padrão 8787; 0 escolhe uma livre)\n"
    "  --listen ENDEREÇO          endereço em que escuta (padrão 127.0.0.1, só esta máquina)\n"
    "  --client-id ID             client_id aceito (padrão demo)\n"
    "  --client-secret-file ARQ   client_secret aceito: a primeira linha de ARQ (preferível)\n"
    "  --client-secret SEG        client_secret aceito, na linha de comando: qualquer usuário\n"
    "                             desta máquina pode lê-lo (ps, /proc); só para testes\n"
    "  --tls-cert ARQ             serve https com este certificado (PEM, seguido da cadeia)\n"
    "  --tls-key ARQ              a chave privada do certificado (PEM, sem senha)\n"
    "  --help                     mostra esta ajuda\n"
    "  --version                  mostra a versão\n"
    "\n"
    "O client_secret também pode vir da variável ORLAVENT_SANDBOX_CLIENT_SECRET.\n"
    "Sem nenhum dos três, vale demo. Não se pode dar mais de um, nem um vazio.\n";

// Parse() checks everything here except `listen`, which stays text until main turns it into an
// address.
struct Options {
  std::string listen = "127.0.0.1";
  unsigned short port = 8787;
  Credentials credentials;
  std::string tls_cert, tls_key;  // both or neither
};

// For a mistake in the command line itself. std::exit skips the destructors of the callers'
// locals; main calls this only before the log's writer thread and the server exist.
[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "orlavent-sandbox: " << problem << "\n\n" << kUsage;
  std::exit(2);
}

// For a well-formed command line whose values cannot be used, such as an unreadable file: same
// exit status, without the help text.
[[noreturn]] void Refuse(const std::string& problem) {
  std::cerr << "orlavent-sandbox: " << problem << "\n";
  std::exit(2);
}

// The first line of the file, without its line break, read by the client's
// own bounded reader. A file that other users can read is still used (the
// sandbox is for trying things), but said.
std::string SecretFromFile(const std::string& path) {
  try {
    orlavent::SecretFile secret = orlavent::ReadSecretFile(path, "o client_secret");
    if (secret.shared_mode) {
      char mode[8];
      // Octal, as chmod takes it: permission bits rw-r--r-- show as 0644.
      std::snprintf(mode, sizeof mode, "%04o", *secret.shared_mode);
      std::cerr << "orlavent-sandbox: aviso: outros usuários podem ler o arquivo do client_secret " << path
                << " (permissões " << mode << "); ele é usado assim mesmo. Para que só você o leia: chmod 600 "
                << path << "\n";
    }
    return std::move(secret.line);
  } catch (const orlavent::Error& e) {
    // The error's text is Windows-1252, while everything printed here is UTF-8.
    Refuse(orlavent::Cp1252ToUtf8(e.what()));
  }
}

// Reads the arguments in one pass, then settles the secret, so the order of options does not
// matter. A repeated --port, --listen, --client-id or --tls-* keeps the last value; a repeated
// secret option is refused.
Options Parse(int argc, char** argv) {
  Options options;
  std::optional<std::string> secret_argument, secret_file;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (arg == "--version") {
      std::cout << "orlavent-sandbox " ORLAVENT_VERSION "\n";
      std::exit(0);
    }
    std::string_view value;
    // Splits at the first "=" only: --client-secret=a=b gives the value "a=b". With --port= the
    // value is empty and the next argument is left alone.
    if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    } else if (i + 1 < argc) {
      // Taken whatever it looks like, so a value may itself begin with a dash.
      value = argv[++i];
    } else {
      Usage("falta o valor de " + std::string(arg));
    }
    if (arg == "--port") {
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // The whole value must be digits: from_chars refuses "" and "-1", `end` catches "80x", and
      // the range test stops 70000 before the cast would wrap it to 4464.
      if (ec != std::errc{} || end != value.data() + value.size() || port > 65535) Usage("porta inválida: " + std::string(value));
      options.port = static_cast<unsigned short>(port);
    } else if (arg == "--listen") {
      options.listen = value;
    } else if (arg == "--client-id") {
      options.credentials.client_id = value;
    } else if (arg == "--client-secret") {
      if (secret_argument) Usage("--client-secret dado mais de uma vez");
      secret_argument = value;
    } else if (arg == "--client-secret-file") {
      if (secret_file) Usage("--client-secret-file dado mais de uma vez");
      secret_file = value;
    } else if (arg == "--tls-cert" || arg == "--tls-key") {
      // An empty path would later pass for an option not given, and the sandbox would serve plain
      // http.
      if (value.empty()) Usage("falta o arquivo de " + std::string(arg));
      (arg == "--tls-cert" ? options.tls_cert : options.tls_key) = value;
    } else {
      Usage("opção desconhecida: " + std::string(arg));
    }
  }

  // A variable that is set but empty still counts as a source, and is then refused as an empty
  // secret.
  const char* const variable = std::getenv(kSecretVariable);
  const int sources = (secret_argument ? 1 : 0) + (secret_file ? 1 : 0) + (variable != nullptr ? 1 : 0);
  if (sources > 1) {
    Usage(std::string("o client_secret deve vir de um só lugar: --client-secret, --client-secret-file ou ") +
          kSecretVariable);
  }
  if (secret_argument) options.credentials.client_secret = *secret_argument;
  // Read only once the file is known to be the sole source.
  if (secret_file) options.credentials.client_secret = SecretFromFile(*secret_file);
  if (variable != nullptr) options.credentials.client_secret = variable;
  if (options.credentials.client_secret.empty()) Refuse("o client_secret não pode ser vazio");
  if (options.tls_cert.empty() != options.tls_key.empty()) Usage("--tls-cert e --tls-key vêm juntos");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (`| head -n1`) ends the log, not the sandbox:
  // the failed write says so.
#ifdef SIGPIPE  // Windows has none: a write to a closed pipe just fails
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const Options options = Parse(argc, argv);
  boost::system::error_code bad_address;
  // Takes numeric addresses only; a name such as localhost is not resolved and ends in Usage().
  const auto address = asio::ip::make_address(options.listen, bad_address);
  if (bad_address) Usage("endereço inválido: " + options.listen);

  // Null means plain http, both for the server and for the address printed below.
  std::shared_ptr<asio::ssl::context> tls;
  if (!options.tls_cert.empty()) {
    try {
      tls = orlavent::sandbox::ServerTlsContext(options.tls_cert, options.tls_key);
    } catch (const std::runtime_error& e) {
      Refuse(e.what());
    }
  }

  // The log never holds up serving; see LogOutput.
  orlavent::sandbox::LogOutput log_output(STDOUT_FILENO);
  std::ostream log(&log_output);

  asio::io_context io;
  // Watched from before the first line is printed: whoever reads it may stop
  // the sandbox at once. A signal closes every connection; the loop then runs
  // out of work and the program ends normally, with everything destroyed in order.
  asio::signal_set stop(io, SIGINT, SIGTERM);
  orlavent::sandbox::Sandbox sandbox(options.credentials);
  // Optional so that it can be built inside the try and still outlive it.
  std::optional<orlavent::sandbox::Server> server;
  try {
    // Binds the port and queues the first accept; no connection is handled until io.run().
    server.emplace(io, asio::ip::tcp::endpoint(address, options.port), sandbox, orlavent::sandbox::Limits{}, log, tls);
  } catch (const boost::system::system_error& e) {
    std::cerr << "orlavent-sandbox: não foi possível escutar em " << options.listen << ":" << options.port << ": "
              << e.code().message() << "\n";
    return 1;
  }
  stop.async_wait([&server](boost::system::error_code ec, int) {
    if (!ec) server->Stop();
  });
  // Asked of the socket, since port 0 becomes a real number only on binding.
  const auto where = server->local_endpoint();
  const std::string host = where.address().is_v6() ? "[" + where.address().to_string() + "]" : where.address().to_string();
  std::cout << "Sandbox do API Orlavent em " << (tls ? "https://" : "http://") << host << ":" << where.port() << "/\n";
  const Credentials defaults;
  // Both must equal the defaults, so a secret of the user's own is never printed.
  if (options.credentials.client_id == defaults.client_id && options.credentials.client_secret == defaults.client_secret) {
    std::cout << "Credenciais de demonstração: client_id demo, client_secret demo\n";
  }
  // Log lines go to the same descriptor by another buffer; flushing before the loop starts keeps
  // this text ahead of them.
  std::cout << std::flush;

  // The only thread that runs handlers, which is why Sandbox and the listener need no locks.
  io.run();
  return 0;
}
