// The sandbox's token store: issuing a token and finding one, through the
// sandbox's own request handling, from an empty store to a full one. The
// time should not move with the number of tokens held. Floors: drawing a
// token alone (the system's random source), and a call whose token is
// unknown (decoding and answering without a hit).
//   bench_token_store [ROUNDS]   (default 20000 finds, per size)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/charset.hpp"
#include "sandbox/sandbox.hpp"

namespace {

namespace http = boost::beast::http;
using orlavent::sandbox::Request;
using orlavent::sandbox::Sandbox;

Request Post(const std::string& target, const std::string& body) {
  Request request{http::verb::post, target, 10};
  request.set(http::field::content_type, "application/x-www-form-urlencoded");
  request.body() = body;
  request.prepare_payload();
  return request;
}

// The form the client sends, with a message as an operator writes it.
std::string MessageForm(const std::string& token) {
  // "Olá, a situação da ligação é ótima: ação às 9h." in Windows-1252, form-encoded.
  return "access_token=" + token +
         "&texto=Ol%E1%2C+a+situa%E7%E3o+da+liga%E7%E3o+%E9+%F3tima%3A+a%E7%E3o+%E0s+9h.&tipo=texto"
         "&origem=%2B55+11+3000-0000&destino=%2B5521999990000&format=xml&\r\n";
}

std::string TokenFrom(const orlavent::sandbox::Response& response) {
  const std::string& body = response.body();
  const std::size_t at = body.find("<access_token>") + 14;
  return body.substr(at, body.find('<', at) - at);
}

template <class Step>
double NanosecondsEach(std::size_t rounds, Step step) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < rounds; ++i) step(i);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const Request issue = Post("/request_token", "client_id=demo&client_secret=demo&format=xml&\r\n");
  const Request unknown = Post("/sms/send", MessageForm(std::string(48, '0')));

  {
    // The allocator and the random source warm, so that the first row is not the slowest for that alone.
    Sandbox warm(orlavent::sandbox::Credentials{});
    for (int i = 0; i < 2000; ++i) warm.Handle(issue);
  }
  std::printf("| tokens held at start | issue (us) | find, SMS with accents (us) | floor: draw a token (us) | floor: SMS, unknown token (us) |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const std::size_t held : {std::size_t{0}, std::size_t{1000}, std::size_t{5000}, std::size_t{9000}, Sandbox::kMaxTokens}) {
    Sandbox sandbox(orlavent::sandbox::Credentials{});
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < held; ++i) tokens.push_back(TokenFrom(sandbox.Handle(issue)));
    // A thousand issues move the store from `held` to at most 1000 more (a
    // full one drops the oldest for each new one).
    const double add = NanosecondsEach(1000, [&](std::size_t) { sandbox.Handle(issue); });
    std::vector<Request> finds;
    for (std::size_t i = 0; i < 512; ++i) {
      finds.push_back(Post("/sms/send", MessageForm(held == 0 ? TokenFrom(sandbox.Handle(issue)) : tokens[i * 7919 % held])));
    }
    const double find = NanosecondsEach(rounds, [&](std::size_t i) { sandbox.Handle(finds[i % finds.size()]); });
    const double miss = NanosecondsEach(rounds, [&](std::size_t) { sandbox.Handle(unknown); });
    const double draw = NanosecondsEach(rounds, [&](std::size_t) { orlavent::sandbox::RandomToken(); });
    std::printf("| %zu | %.2f | %.2f | %.2f | %.2f |\n", held, add / 1000, find / 1000, draw / 1000, miss / 1000);
    std::fflush(stdout);
  }
  return 0;
}
