// orlavent-sandbox: a local stand-in for the API Orlavent.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

#include <boost/asio/signal_set.hpp>

#include "sandbox/server.hpp"

namespace {

namespace asio = boost::asio;
using orlavent::sandbox::Credentials;

constexpr std::string_view kUsage =
    "Uso: orlavent-sandbox [opções]\n"
    "Responde como o API Orlavent (request_token, sms/send, voz/call) nesta máquina.\n"
    "\n"
    "  --port N              porta em que escuta (padrão 8787; 0 escolhe uma livre)\n"
    "  --listen ENDEREÇO     endereço em que escuta (padrão 127.0.0.1, só esta máquina)\n"
    "  --client-id ID        client_id aceito (padrão demo)\n"
    "  --client-secret SEG   client_secret aceito (padrão demo)\n"
    "  --help                mostra esta ajuda\n";

struct Options {
  std::string listen = "127.0.0.1";
  unsigned short port = 8787;
  Credentials credentials;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "orlavent-sandbox: " << problem << "\n\n" << kUsage;
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    }
    std::string_view value;
    if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      Usage("falta o valor de " + std::string(arg));
    }
    if (arg == "--port") {
      unsigned port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc{} || end != value.data() + value.size() || port > 65535) Usage("porta inválida: " + std::string(value));
      options.port = static_cast<unsigned short>(port);
    } else if (arg == "--listen") {
      options.listen = value;
    } else if (arg == "--client-id") {
      options.credentials.client_id = value;
    } else if (arg == "--client-secret") {
      options.credentials.client_secret = value;
    } else {
      Usage("opção desconhecida: " + std::string(arg));
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  boost::system::error_code bad_address;
  const auto address = asio::ip::make_address(options.listen, bad_address);
  if (bad_address) Usage("endereço inválido: " + options.listen);

  asio::io_context io;
  orlavent::sandbox::Sandbox sandbox(options.credentials);
  std::optional<orlavent::sandbox::Server> server;
  try {
    server.emplace(io, asio::ip::tcp::endpoint(address, options.port), sandbox, orlavent::sandbox::Limits{}, std::cout);
  } catch (const boost::system::system_error& e) {
    std::cerr << "orlavent-sandbox: não foi possível escutar em " << options.listen << ":" << options.port << ": "
              << e.code().message() << "\n";
    return 1;
  }
  const auto where = server->local_endpoint();
  const std::string host = where.address().is_v6() ? "[" + where.address().to_string() + "]" : where.address().to_string();
  std::cout << "Sandbox do API Orlavent em http://" << host << ":" << where.port() << "/\n";
  const Credentials defaults;
  if (options.credentials.client_id == defaults.client_id && options.credentials.client_secret == defaults.client_secret) {
    std::cout << "Credenciais de demonstração: client_id demo, client_secret demo\n";
  }
  std::cout << std::flush;

  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&io](boost::system::error_code, int) { io.stop(); });
  io.run();
  return 0;
}
