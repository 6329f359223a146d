#include "api/url.hpp"

#include "api/error.hpp"
#include "api/url_check.hpp"

namespace orlavent {

std::string Url::Peer() const { return host + ":" + std::to_string(port); }

std::string BareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

Url ParseUrl(std::string_view url) {
  UrlParts parts;
  if (auto problem = UrlProblem(url, &parts)) {
    problem->front() = static_cast<char>(problem->front() - 'a' + 'A');  // a sentence of its own here
    // A URL past the bound is not repeated: it is no URL anyone meant.
    const std::string shown = url.size() > kUrlBound ? "" : " \"" + std::string(url) + "\"";
    Fail("URL do serviço inválida:" + shown + "\n" + *problem, FailureKind::kInput);
  }
  return Url{.secure = parts.secure,
             .host = std::string(parts.host),
             .port = static_cast<std::uint16_t>(parts.port.value_or(parts.secure ? 443 : 80)),
             .target = parts.target.empty() ? "/" : std::string(parts.target)};
}

}  // namespace orlavent
