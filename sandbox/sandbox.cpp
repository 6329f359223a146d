#include "sandbox/sandbox.hpp"

#ifdef _WIN32
#include <openssl/rand.h>
#else
#include <sys/random.h>
#endif

#include <array>
#include <cerrno>
#include <iterator>
#include <span>
#include <stdexcept>

#include <boost/beast/core/string.hpp>

#include "api/charset.hpp"
#include "sandbox/form_decode.hpp"

namespace orlavent::sandbox {
namespace {

namespace http = boost::beast::http;

// Replies are Windows-1252, the client's character set, and say so.
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n";

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        // Control characters other than tab and line breaks are not XML.
        out += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : c;
    }
  }
  return out;
}

Response Reply(const Request& request, http::status status, std::string body) {
  Response response{status, request.version()};
  response.set(http::field::server, "orlavent-sandbox");
  response.set(http::field::content_type, "text/xml; charset=windows-1252");
  response.keep_alive(false);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

// <root><child>text</child></root>; the text is UTF-8 source text.
Response Xml(const Request& request, http::status status, std::string_view root, std::string_view child,
             std::string_view utf8_text) {
  std::string body(kXmlDeclaration);
  body.append("<").append(root).append("><").append(child).append(">");
  body.append(Escaped(Utf8ToCp1252(utf8_text)));
  body.append("</").append(child).append("></").append(root).append(">");
  return Reply(request, status, std::move(body));
}

// What the service says in <msg>: always a 200, as the client shows it.
Response Message(const Request& request, std::string_view utf8_text) {
  return Xml(request, http::status::ok, "orlavent", "msg", utf8_text);
}

Response HttpError(const Request& request, http::status status) {
  std::string body(kXmlDeclaration);
  body.append("<erro>").append(std::to_string(static_cast<unsigned>(status))).append(" ");
  body.append(http::obsolete_reason(status)).append("</erro>");
  return Reply(request, status, std::move(body));
}

// A telephone number: an optional "+", then 8 to 15 digits, which spaces,
// hyphens, dots and parentheses may separate.
bool IsTelephoneNumber(std::string_view number) {
  if (number.starts_with('+')) number.remove_prefix(1);
  std::size_t digits = 0;
  for (const char c : number) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')') {
      return false;
    }
  }
  return digits >= 8 && digits <= 15;
}

bool SameSecret(std::string_view given, std::string_view expected) {
  // Compares every byte whatever the first difference, so the time taken
  // tells nothing about the secret. An empty expected value (which the
  // program refuses at start) matches nothing but an empty one.
  if (expected.empty()) return given.empty();
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
  }
  return difference == 0;
}

const std::string* Field(const Form& form, std::string_view name) {
  const auto found = form.find(name);
  return found == form.end() || found->second.empty() ? nullptr : &found->second;
}

// The text, in the sender's Windows-1252, as UTF-8 for a message.
std::string Quoted(std::string_view cp1252) { return Cp1252ToUtf8(cp1252); }

}  // namespace

std::string RandomToken() {
  std::array<unsigned char, 24> bytes{};
#ifdef _WIN32
  // Windows has no getrandom; OpenSSL's generator is seeded by the system's.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("RAND_bytes failed");
#else
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;  // a signal came first; the bytes are still there to take
    if (n < 0) throw std::runtime_error("getrandom failed");
    filled += static_cast<std::size_t>(n);
  }
#endif
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  return token;
}

Sandbox::Sandbox(Credentials credentials, std::function<Clock::time_point()> now)
    : credentials_(std::move(credentials)), now_(std::move(now)) {}

Response Sandbox::Handle(const Request& request) {
  std::string_view path = request.target();
  path = path.substr(0, path.find('?'));
  if (path != "/request_token" && path != "/sms/send" && path != "/voz/call") {
    return HttpError(request, http::status::not_found);
  }
  if (request.method() != http::verb::post) {
    Response response = HttpError(request, http::status::method_not_allowed);
    response.set(http::field::allow, "POST");
    return response;
  }
  const std::string_view type = request[http::field::content_type];
  if (!boost::beast::iequals(type.substr(0, type.find(';')), "application/x-www-form-urlencoded")) {
    return HttpError(request, http::status::unsupported_media_type);
  }
  const std::optional<Form> form = DecodeForm(request.body());
  if (!form) return HttpError(request, http::status::bad_request);

  if (path == "/request_token") return GrantToken(request, *form);
  return Deliver(request, *form, path == "/sms/send");
}

Response Sandbox::GrantToken(const Request& request, const Form& form) {
  const auto id = form.find("client_id");
  const auto secret = form.find("client_secret");
  if (id == form.end() || secret == form.end() || !SameSecret(id->second, credentials_.client_id) ||
      !SameSecret(secret->second, credentials_.client_secret)) {
    return Xml(request, http::status::unauthorized, "oauth", "error", "Credenciais inválidas");
  }
  return Xml(request, http::status::ok, "oauth", "access_token", IssueToken());
}

Response Sandbox::Deliver(const Request& request, const Form& form, bool message) {
  static constexpr std::array<std::string_view, 5> kMessageFields = {"access_token", "texto", "tipo", "origem", "destino"};
  static constexpr std::array<std::string_view, 3> kCallFields = {"access_token", "origem", "destino"};
  for (const std::string_view name : message ? std::span<const std::string_view>(kMessageFields)
                                             : std::span<const std::string_view>(kCallFields)) {
    if (Field(form, name) == nullptr) return Message(request, "Campo obrigatório ausente: " + std::string(name) + ".");
  }
  if (!TokenIsValid(*Field(form, "access_token"))) {
    return Message(request, "access_token inválido ou expirado. Obtenha um novo access_token.");
  }
  const std::string kind = message ? *Field(form, "tipo") : "";
  if (message && kind != "texto" && kind != "voz") {
    return Message(request, "Tipo de mensagem inválido: " + Quoted(kind) + ". Use texto ou voz.");
  }
  const std::string& origin = *Field(form, "origem");
  const std::string& destination = *Field(form, "destino");
  if (!IsTelephoneNumber(origin)) return Message(request, "Número de origem inválido: " + Quoted(origin) + ".");
  if (!IsTelephoneNumber(destination)) return Message(request, "Número de destino inválido: " + Quoted(destination) + ".");

  const std::string route = " de " + origin + " para " + destination + ".";
  if (!message) return Message(request, "Chamada realizada" + route);
  return Message(request, (kind == "voz" ? "Mensagem de voz enviada" : "Mensagem enviada como SMS") + route);
}

bool Sandbox::TokenIsValid(const std::string& token) {
  const auto found = tokens_.find(token);
  if (found == tokens_.end()) return false;
  if (found->second->expiry > now_()) return true;
  // The map's key views the token in the list: the entry goes first.
  const auto issued = found->second;
  tokens_.erase(found);
  issued_.erase(issued);
  return false;
}

void Sandbox::DropExpired(Clock::time_point now) {
  while (!issued_.empty() && issued_.front().expiry <= now) {
    tokens_.erase(issued_.front().token);
    issued_.pop_front();
  }
}

std::string Sandbox::IssueToken() {
  const auto now = now_();
  DropExpired(now);
  if (issued_.size() >= kMaxTokens) {
    tokens_.erase(issued_.front().token);
    issued_.pop_front();
  }
  // 192 random bits do not repeat in practice; if they ever did, the map
  // and the list would disagree, so draw again.
  for (;;) {
    issued_.push_back({RandomToken(), now + kTokenLifetime});
    if (tokens_.emplace(issued_.back().token, std::prev(issued_.end())).second) return issued_.back().token;
    issued_.pop_back();
  }
}

}  // namespace orlavent::sandbox
