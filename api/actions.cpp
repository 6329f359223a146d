#include "api/actions.hpp"

#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/form_line.hpp"
#include "api/reply_node.hpp"

namespace orlavent {
namespace {

constexpr std::string_view kMessagePath = "//orlavent/msg";
constexpr std::string_view kTokenPath = "//oauth/access_token";

// What an action that failed after its request went out may have done all
// the same; none for the token request, which a retry cannot double.
using Consequence = std::string_view;
constexpr Consequence kMessageMayHaveGone = "A mensagem pode ter sido enviada; confira antes de repetir.";
constexpr Consequence kCallMayHaveStarted = "A chamada pode ter sido iniciada; confira antes de repetir.";

// One exchange and the element of its reply. A reply that cannot be read
// fails with the record of its exchange, so that the operator can see what
// came instead, and the reader's reason beside it.
std::string PostAndRead(const Service& service, std::string_view operation_path, std::string_view form,
                        std::string_view selection_path, ExchangeRecord& record) {
  const std::string reply = ApiPost(service, operation_path, form, record);
  try {
    return ReplyNodeText(reply, selection_path);
  } catch (const Error& e) {
    record.SetReadingFailure(e.report().reading_failure);
    Report report = e.report();
    report.record = record;
    throw Error(std::move(report));
  }
}

// One action: its exchange and the element of its reply. A failure goes up
// as it was built, with what only the action knows added: an exchange that
// broke off or timed out once the whole request was out may have been acted
// on, so that a retry does not send it twice.
std::string Act(const Service& service, std::string_view operation_path, std::string_view form,
                std::string_view selection_path, ExchangeRecord& record, Consequence consequence = {}) {
  try {
    return PostAndRead(service, operation_path, form, selection_path, record);
  } catch (Error& e) {
    if (!consequence.empty() && e.Kind() == FailureKind::kExchange && e.report().RequestSent()) {
      e.SetConsequence(Utf8ToCp1252(consequence));
    }
    throw;
  }
}

// SMS and voice differ only in "tipo": the service reads the text out for "voz".
std::string SendMessage(const Service& service, std::string_view kind, std::string_view access_token,
                        std::string_view text, std::string_view sender, std::string_view recipient,
                        ExchangeRecord& record) {
  const std::string form = FormLine({{"access_token", access_token},
                                     {"texto", text},
                                     {"tipo", kind},
                                     {"origem", sender},
                                     {"destino", recipient}});
  return Act(service, "sms/send", form, kMessagePath, record, kMessageMayHaveGone);
}

}  // namespace

TokenResult RequestToken(const Service& service, std::string_view client_id, std::string_view client_secret,
                         ExchangeRecord& record) {
  const std::string form = FormLine({{"client_id", client_id}, {"client_secret", client_secret}});
  std::string token;
  try {
    token = Act(service, "request_token", form, kTokenPath, record);
  } catch (Error& e) {
    // A token issued in a reply that failed anyway (a 2xx with a Location,
    // an error page that carries one) is masked like the secret.
    const std::string& body = record.Body();
    if (!body.empty()) {
      try {
        e.SetFoundToken(ReplyNodeText(body, kTokenPath));
      } catch (const Error&) {
        // No token in it: nothing more to mask.
      }
    }
    throw;
  }
  return {std::string(kTokenPrefix) + token, std::move(token)};
}

std::string SendSms(const Service& service, std::string_view access_token, std::string_view text,
                    std::string_view sender, std::string_view recipient, ExchangeRecord& record) {
  return SendMessage(service, "texto", access_token, text, sender, recipient, record);
}

std::string SendVoice(const Service& service, std::string_view access_token, std::string_view text,
                      std::string_view sender, std::string_view recipient, ExchangeRecord& record) {
  return SendMessage(service, "voz", access_token, text, sender, recipient, record);
}

std::string PlaceCall(const Service& service, std::string_view access_token, std::string_view caller,
                      std::string_view callee, ExchangeRecord& record) {
  const std::string form = FormLine({{"access_token", access_token}, {"origem", caller}, {"destino", callee}});
  return Act(service, "voz/call", form, kMessagePath, record, kCallMayHaveStarted);
}

TokenResult RequestToken(const Service& service, std::string_view client_id, std::string_view client_secret) {
  ExchangeRecord record;
  return RequestToken(service, client_id, client_secret, record);
}

std::string SendSms(const Service& service, std::string_view access_token, std::string_view text,
                    std::string_view sender, std::string_view recipient) {
  ExchangeRecord record;
  return SendSms(service, access_token, text, sender, recipient, record);
}

std::string SendVoice(const Service& service, std::string_view access_token, std::string_view text,
                      std::string_view sender, std::string_view recipient) {
  ExchangeRecord record;
  return SendVoice(service, access_token, text, sender, recipient, record);
}

std::string PlaceCall(const Service& service, std::string_view access_token, std::string_view caller,
                      std::string_view callee) {
  ExchangeRecord record;
  return PlaceCall(service, access_token, caller, callee, record);
}

}  // namespace orlavent
