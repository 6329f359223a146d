// Arbitrary bytes as a client's request to the sandbox, through the server's
// own request reader and answer. The first byte sets how many bytes arrive
// at a time, so that the limits on what may wait in the buffer are reached
// from every split.
//
// The oracle: every answer is written as the server writes it and read back
// by Beast's response parser, which must find exactly one well-formed reply
// whose Content-Length covers its body. Its status (and, where the rules fix
// it, its body) must be what a second reading of the request calls for: a
// plain reader written here from the sandbox's rules, which knows a strict
// subset of HTTP well (a request line, "name: value" lines, a Content-Length
// or a plain chunked body) and the rules on method, path, media type, form
// fields and credentials. What it does not know (other spellings that Beast
// may take or refuse) must still get one of the statuses the sandbox gives.
// Before each input the target asks the sandbox for a token, as a client's
// earlier /request_token would, and puts it wherever the input says "@T":
// so the oracle reaches the checks past the token's (type, numbers, delivery).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "sandbox/server.hpp"

namespace {

namespace http = boost::beast::http;

// The sandbox's limits as the target runs it.
const std::size_t kHeadLimit = orlavent::sandbox::Limits{}.header_bytes;
const std::size_t kBodyLimit = orlavent::sandbox::Limits{}.body_bytes;
// Around the head limit, where exactly Beast counts is its own affair.
constexpr std::size_t kHeadMargin = 16;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n";

[[noreturn]] void Wrong(const std::string& what, std::string_view answer) {
  std::fprintf(stderr, "sandbox oracle: %s\n--- answer ---\n%.*s\n", what.c_str(), static_cast<int>(answer.size()),
               answer.data());
  std::abort();
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What the request calls for.
struct Expected {
  enum Kind { kNoAnswer, kExactly, kStatusOnly, kAnySandboxStatus } kind = kAnySandboxStatus;
  unsigned status = 0;
  int version = 11;
  std::string body;       // kExactly: the whole body, or
  bool token = false;     // kExactly: a 200 that grants a token (the token itself is random)
  bool allow = false;     // an Allow: POST field
  bool xml = true;        // text/xml, else the refusals' text/plain
};

Expected Refused(unsigned status, std::string_view cp1252_text) {
  Expected e;
  e.kind = Expected::kExactly;
  e.status = status;
  e.body = std::string(cp1252_text) + "\r\n";
  e.xml = false;
  return e;
}

Expected StatusOnly(unsigned status) {
  Expected e;
  e.kind = Expected::kStatusOnly;
  e.status = status;
  return e;
}

Expected Xml(unsigned status, int version, std::string body) {
  Expected e;
  e.kind = Expected::kExactly;
  e.status = status;
  e.version = version;
  e.body = kDeclaration + body;
  return e;
}

Expected Incomplete() { return Refused(400, "Pedido HTTP incompleto."); }

// The form's pairs, decoded: "+" a space, "%XY" a byte; a "%" without two hex
// digits makes the whole body malformed; the first of a name wins; a line
// break closing the body is no part of it.
std::optional<std::map<std::string, std::string>> Form(std::string_view body) {
  if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") body.remove_suffix(2);
  std::map<std::string, std::string> form;
  std::size_t at = 0;
  while (at <= body.size()) {
    std::size_t end = body.find('&', at);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(at, end - at);
    at = end + 1;
    if (pair.empty()) continue;
    std::string decoded[2];
    int part = 0;
    for (std::size_t i = 0; i < pair.size(); ++i) {
      const char c = pair[i];
      if (c == '=' && part == 0) {
        part = 1;
      } else if (c == '+') {
        decoded[part] += ' ';
      } else if (c == '%') {
        if (i + 2 >= pair.size()) return std::nullopt;
        const int high = HexValue(pair[i + 1]), low = HexValue(pair[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded[part] += static_cast<char>(high * 16 + low);
        i += 2;
      } else {
        decoded[part] += c;
      }
    }
    form.emplace(decoded[0], decoded[1]);
  }
  return form;
}

// The token the target had the sandbox issue for this input (see
// LLVMFuzzerTestOneInput), which the input names as kTokenMark.
std::string issued_token;
constexpr std::string_view kTokenMark = "@T";

// Text in the sandbox's XML: markup characters as references, control bytes
// other than tab and line breaks as "?".
std::string InXml(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : c;
    }
  }
  return out;
}

// "+" at most first, then digits (8 to 15 of them) among spaces, hyphens,
// dots and parentheses.
bool TelephoneNumber(std::string_view number) {
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.find_first_not_of("0123456789 -.()") != std::string_view::npos) return false;
  const auto digits = std::count_if(number.begin(), number.end(), IsDigit);
  return digits >= 8 && digits <= 15;
}

// The sandbox's rules for a request that was read whole.
Expected Rules(std::string_view method, std::string_view target, int version, std::string_view content_type,
               std::string_view body) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != "/request_token" && path != "/sms/send" && path != "/voz/call") {
    return Xml(404, version, "<erro>404 Not Found</erro>");
  }
  if (method != "POST") {
    Expected e = Xml(405, version, "<erro>405 Method Not Allowed</erro>");
    e.allow = true;
    return e;
  }
  if (!SameLetters(content_type.substr(0, content_type.find(';')), "application/x-www-form-urlencoded")) {
    return Xml(415, version, "<erro>415 Unsupported Media Type</erro>");
  }
  const auto form = Form(body);
  if (!form) return Xml(400, version, "<erro>400 Bad Request</erro>");
  const auto value = [&](const std::string& name) -> const std::string* {
    const auto found = form->find(name);
    return found == form->end() ? nullptr : &found->second;
  };
  if (path == "/request_token") {
    const std::string *id = value("client_id"), *secret = value("client_secret");
    if (id == nullptr || secret == nullptr || *id != "demo" || *secret != "demo") {
      return Xml(401, version, "<oauth><error>Credenciais inv\xE1lidas</error></oauth>");
    }
    Expected e = Xml(200, version, "");
    e.token = true;
    return e;
  }
  const std::vector<std::string> fields = path == "/sms/send"
                                              ? std::vector<std::string>{"access_token", "texto", "tipo", "origem", "destino"}
                                              : std::vector<std::string>{"access_token", "origem", "destino"};
  std::string message;
  for (const std::string& name : fields) {
    const std::string* given = value(name);
    if (given == nullptr || given->empty()) {
      message = "Campo obrigat\xF3rio ausente: " + name + ".";
      break;
    }
  }
  // The only token the input can hold that was ever issued is the one the
  // target asked for (192 random bits cannot be guessed).
  if (message.empty() && *value("access_token") != issued_token) {
    message = "access_token inv\xE1lido ou expirado. Obtenha um novo access_token.";
  }
  if (message.empty()) {
    const std::string origin = *value("origem"), destination = *value("destino");
    const std::string kind = path == "/sms/send" ? *value("tipo") : "";
    if (path == "/sms/send" && kind != "texto" && kind != "voz") {
      message = "Tipo de mensagem inv\xE1lido: " + kind + ". Use texto ou voz.";
    } else if (!TelephoneNumber(origin)) {
      message = "N\xFAmero de origem inv\xE1lido: " + origin + ".";
    } else if (!TelephoneNumber(destination)) {
      message = "N\xFAmero de destino inv\xE1lido: " + destination + ".";
    } else {
      message = std::string(path == "/voz/call" ? "Chamada realizada"
                            : kind == "voz"     ? "Mensagem de voz enviada"
                                                : "Mensagem enviada como SMS") +
                " de " + origin + " para " + destination + ".";
    }
  }
  return Xml(200, version, "<orlavent><msg>" + InXml(message) + "</msg></orlavent>");
}

// A plain reading of the request: nullopt where it leaves the strict subset
// it knows.
class PlainReader {
 public:
  explicit PlainReader(std::string_view input) : input_(input) {}

  std::optional<Expected> Read() {
    if (input_.empty()) return Expected{.kind = Expected::kNoAnswer};
    const std::size_t end = input_.find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 > kHeadLimit - kHeadMargin) {
      // No head within the limit: refused for its size, once enough has come,
      // if what came is plain; cut short before that, incomplete.
      const std::string_view head = input_.substr(0, std::min(input_.size(), end));
      if (!PlainLines(head)) return std::nullopt;
      if (head.size() >= kHeadLimit + kHeadMargin) return Refused(431, "Cabe\xE7" "alhos do pedido grandes demais.");
      if (end == std::string_view::npos && input_.size() < kHeadLimit - kHeadMargin) return StatusOnly(400);
      return std::nullopt;
    }
    if (!PlainLines(input_.substr(0, end + 2))) return std::nullopt;
    std::optional<std::uint64_t> length;
    int codings = 0;
    std::string coding, content_type;
    bool have_type = false;
    for (const auto& [name, value] : fields_) {
      if (SameLetters(name, "content-length")) {
        if (length || value.empty() || value.size() > 10 || !std::all_of(value.begin(), value.end(), IsDigit)) {
          return std::nullopt;
        }
        length = std::stoull(std::string(value));
      } else if (SameLetters(name, "transfer-encoding")) {
        ++codings;
        coding = value;
      } else if (SameLetters(name, "content-type") && !have_type) {
        have_type = true;
        content_type = value;
      } else if (SameLetters(name, "connection") || SameLetters(name, "upgrade") || SameLetters(name, "expect")) {
        return std::nullopt;
      }
    }
    if (codings > 1 || (codings == 1 && length)) return std::nullopt;
    std::string_view rest = input_.substr(end + 4);
    std::string body;
    if (codings == 1) {
      if (!SameLetters(coding, "chunked")) {
        // A single coding of plain letters that is not chunked.
        if (coding.empty() || !std::all_of(coding.begin(), coding.end(), [](char c) { return Lower(c) >= 'a' && Lower(c) <= 'z'; })) {
          return std::nullopt;
        }
        return Refused(501, "Transfer-Encoding n\xE3o suportado: s\xF3 chunked \xE9 aceito.");
      }
      if (version_ != 11) return std::nullopt;
      return Chunked(rest, content_type);
    }
    if (length) {
      if (*length > kBodyLimit) return Refused(413, "Corpo do pedido grande demais.");
      if (rest.size() < *length) return Incomplete();
      body = rest.substr(0, *length);
    }
    return Rules(method_, target_, version_, content_type, body);
  }

 private:
  // The request line and "name: value" lines, each ended by CR LF, in the
  // strict spelling this reader knows; the last may be cut short.
  bool PlainLines(std::string_view head) {
    fields_.clear();
    bool first = true;
    while (!head.empty()) {
      const std::size_t end = head.find("\r\n");
      const bool whole = end != std::string_view::npos;
      const std::string_view line = head.substr(0, end);
      head = whole ? head.substr(end + 2) : std::string_view{};
      if (!whole) return PlainPrefix(line, first);
      if (first ? !RequestLine(line) : !Field(line)) return false;
      first = false;
    }
    return true;
  }

  static bool Method(std::string_view method) {
    return !method.empty() && method.size() <= 16 && std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  }
  static bool Target(std::string_view target) {
    return target.starts_with('/') && std::all_of(target.begin(), target.end(), [](char c) {
             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) ||
                    std::string_view("/?&=%._~+-").find(c) != std::string_view::npos;
           });
  }
  static bool Name(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-';
    });
  }
  static bool ValueBytes(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; });
  }

  bool RequestLine(std::string_view line) {
    const std::size_t space = line.find(' '), second = line.find(' ', space + 1);
    if (space == std::string_view::npos || second == std::string_view::npos) return false;
    method_ = line.substr(0, space);
    target_ = line.substr(space + 1, second - space - 1);
    const std::string_view version = line.substr(second + 1);
    version_ = version == "HTTP/1.0" ? 10 : version == "HTTP/1.1" ? 11 : 0;
    return Method(method_) && Target(target_) && version_ != 0;
  }

  bool Field(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !Name(line.substr(0, colon))) return false;
    std::string_view value = line.substr(colon + 1);
    if (!ValueBytes(value)) return false;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    fields_.emplace_back(line.substr(0, colon), value);
    return true;
  }

  // A line cut short: whatever it could still become, only plain bytes.
  static bool PlainPrefix(std::string_view line, bool first) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      const std::size_t space = line.find(' ');
      if (!Method(line.substr(0, space)) && !line.empty()) return false;
      if (space == std::string_view::npos) return true;
      const std::size_t second = line.find(' ', space + 1);
      if (!Target(line.substr(space + 1, second - space - 1)) && second != space + 1 && space + 1 < line.size()) return false;
      if (second == std::string_view::npos) return line.substr(space + 1).find_first_of("\r\n") == std::string_view::npos;
      const std::string_view version = line.substr(second + 1);
      return std::string_view("HTTP/1.1").starts_with(version) || std::string_view("HTTP/1.0").starts_with(version);
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.empty() || Name(line);
    return Name(line.substr(0, colon)) && ValueBytes(line.substr(colon + 1));
  }

  // Size lines of hex digits alone, the data, and a last chunk without
  // trailers.
  std::optional<Expected> Chunked(std::string_view rest, std::string_view content_type) {
    std::string body;
    for (;;) {
      const std::size_t end = rest.find("\r\n");
      const std::string_view line = rest.substr(0, end);
      if (line.empty() || line.size() > 8 || !std::all_of(line.begin(), line.end(), [](char c) { return HexValue(c) >= 0; })) {
        // A line still coming, of hex digits so far, or nothing yet.
        const std::string_view so_far = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
        if (end == std::string_view::npos && so_far.size() <= 8 &&
            std::all_of(so_far.begin(), so_far.end(), [](char c) { return HexValue(c) >= 0; })) {
          return Incomplete();
        }
        return std::nullopt;
      }
      if (end == std::string_view::npos) return Incomplete();
      const std::uint64_t size = std::stoull(std::string(line), nullptr, 16);
      rest.remove_prefix(end + 2);
      if (body.size() + size > kBodyLimit) return Refused(413, "Corpo do pedido grande demais.");
      if (size == 0) {
        if (rest.size() < 2) return rest.empty() || rest == "\r" ? std::optional(Incomplete()) : std::nullopt;
        if (!rest.starts_with("\r\n")) return std::nullopt;
        return Rules(method_, target_, version_, content_type, body);
      }
      if (rest.size() < size + 2) {
        const std::string_view after = rest.size() > size ? rest.substr(size) : std::string_view{};
        return after.empty() || after == "\r" ? std::optional(Incomplete()) : std::nullopt;
      }
      if (rest.substr(size, 2) != "\r\n") return std::nullopt;
      body.append(rest.substr(0, size));
      rest.remove_prefix(size + 2);
    }
  }

  std::string_view input_;
  std::string_view method_, target_;
  int version_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> fields_;
};

void Check(const orlavent::sandbox::Response& answer, const Expected& expected) {
  std::ostringstream out;
  out << answer;
  const std::string bytes = out.str();

  // Exactly one reply, read to its end by its Content-Length.
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(1 << 20);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (!ec && used < bytes.size() && !parser.is_done()) {
    used += parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
  }
  if (ec || !parser.is_done()) Wrong("not one whole HTTP reply: " + (ec ? ec.message() : "cut short"), bytes);
  if (used != bytes.size()) Wrong("bytes after the reply its Content-Length frames", bytes);
  const auto& reply = parser.get();
  if (reply.count(http::field::content_length) != 1) Wrong("not one Content-Length", bytes);
  if (reply[http::field::server] != "orlavent-sandbox") Wrong("no Server field", bytes);

  static const std::set<unsigned> kSandboxStatuses = {200, 400, 401, 404, 405, 413, 415, 431, 500, 501};
  const unsigned status = reply.result_int();
  if (!kSandboxStatuses.contains(status)) Wrong("a status the sandbox never gives", bytes);
  if (expected.kind == Expected::kAnySandboxStatus) return;
  if (status != expected.status) Wrong("status " + std::to_string(status) + ", expected " + std::to_string(expected.status), bytes);
  if (expected.kind == Expected::kStatusOnly) return;

  if (static_cast<int>(reply.version()) != expected.version) Wrong("not the request's HTTP version", bytes);
  const std::string_view type = reply[http::field::content_type];
  if (type != (expected.xml ? "text/xml; charset=windows-1252" : "text/plain; charset=windows-1252")) {
    Wrong("Content-Type " + std::string(type), bytes);
  }
  if (expected.allow != (reply[http::field::allow] == "POST")) Wrong("Allow: POST where it belongs", bytes);
  const std::string& body = reply.body();
  if (expected.token) {
    const std::string open = kDeclaration + "<oauth><access_token>", close = "</access_token></oauth>";
    const bool hex = body.size() == open.size() + 48 + close.size() && body.starts_with(open) && body.ends_with(close) &&
                     std::all_of(body.begin() + static_cast<long>(open.size()), body.end() - static_cast<long>(close.size()),
                                 [](char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); });
    if (!hex) Wrong("not a token reply", bytes);
  } else if (body != expected.body) {
    Wrong("body, expected:\n" + expected.body, bytes);
  }
}

}  // namespace

// A token, asked for as a client asks, so that the input can reach the
// checks that follow the token's (the type, the numbers, the delivery).
std::string IssuedToken(orlavent::sandbox::Sandbox& sandbox) {
  orlavent::sandbox::Request request{http::verb::post, "/request_token", 11};
  request.set(http::field::content_type, "application/x-www-form-urlencoded");
  request.body() = "client_id=demo&client_secret=demo&format=xml&\r\n";
  request.prepare_payload();
  const std::string body = sandbox.Handle(request).body();
  const std::size_t open = body.find("<access_token>"), close = body.find("</access_token>");
  if (open == std::string::npos || close == std::string::npos) Wrong("no token for demo / demo", body);
  return body.substr(open + 14, close - open - 14);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t raw_size) {
  static orlavent::sandbox::Sandbox sandbox(orlavent::sandbox::Credentials{});
  if (raw_size == 0) return 0;
  const std::size_t piece = std::max<std::size_t>(raw[0], 1);
  // The input after its first byte, with the issued token wherever it names it.
  issued_token = IssuedToken(sandbox);
  std::string input(reinterpret_cast<const char*>(raw) + 1, raw_size - 1);
  for (std::size_t at = input.find(kTokenMark); at != std::string::npos; at = input.find(kTokenMark, at + issued_token.size())) {
    input.replace(at, kTokenMark.size(), issued_token);
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
  const std::size_t size = input.size();
  orlavent::sandbox::RequestReader reader(orlavent::sandbox::Limits{});
  boost::beast::flat_buffer pending;
  bool answered = false;
  for (std::size_t at = 0; at < size && !answered; at += piece) {
    const std::size_t n = std::min(piece, size - at);
    pending.commit(boost::asio::buffer_copy(pending.prepare(n), boost::asio::buffer(data + at, n)));
    answered = reader.Take(pending);
  }
  if (!answered) reader.End();
  std::optional<orlavent::sandbox::Response> answer = reader.Answer(sandbox);
  reader.LoggedMethod();
  reader.LoggedTarget();

  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const Expected expected = PlainReader(request).Read().value_or(Expected{});
  if (!answer) {
    if (expected.kind != Expected::kNoAnswer && size != 0) Wrong("no answer to a request", "");
    return 0;
  }
  if (expected.kind == Expected::kNoAnswer) Wrong("an answer to nothing", "");
  // The server sends every answer so.
  answer->keep_alive(false);
  Check(*answer, expected);
  return 0;
}
