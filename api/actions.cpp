#include "api/actions.hpp"

#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/exchange_record.hpp"
#include "api/form_line.hpp"
#include "api/masking.hpp"
#include "api/reply_node.hpp"

namespace orlavent {
namespace {

constexpr std::string_view kMessagePath = "//orlavent/msg";

// One exchange and the element of its reply. A reply that cannot be read
// fails with the record of its exchange, the whole reply (as far as a record
// keeps) included, so that the operator can see what came instead.
std::string PostAndRead(const Service& service, std::string_view operation_path, std::string_view form,
                        std::string_view selection_path, ExchangeRecord& record) {
  const std::string reply = ApiPost(service, operation_path, form, record);
  try {
    return ReplyNodeText(reply, selection_path);
  } catch (Error& e) {
    record.CaptureBody(reply);
    record.SetReadingFailure(e.Details());  // the reader's reason, where it has one
    AttachRecord(e, record);
    throw;
  }
}

constexpr std::string_view kTokenPath = "//oauth/access_token";

// What an action that failed after its request went out may have done all
// the same; empty for the token request, which a retry cannot double.
struct Consequence {
  std::string_view utf8_if_sent;
};
constexpr Consequence kMessageMayHaveGone{"A mensagem pode ter sido enviada; confira antes de repetir."};
constexpr Consequence kCallMayHaveStarted{"A chamada pode ter sido iniciada; confira antes de repetir."};

// The failure as the operator reads it. A token issued in a reply that
// failed anyway (a 2xx with a Location, an error page that carries one) is
// masked like the secret. An exchange that broke off or timed out once the
// whole request was out may have been acted on: the message says so, so
// that a retry does not send it twice.
Error Told(const Error& failure, ExchangeRecord& record, std::string_view selection_path, Consequence consequence) {
  Error told = failure;
  if (selection_path == kTokenPath && !record.Body().empty()) {
    try {
      record.AddSecret(ReplyNodeText(record.Body(), kTokenPath));
      told.SetDetails(record.Render());
    } catch (const Error&) {
      // No token in it: nothing more to mask.
    }
  }
  std::string message = Masked(failure.what(), record.secrets());
  if (!consequence.utf8_if_sent.empty() && failure.Kind() == FailureKind::kExchange && record.WasSent()) {
    // Appended apart: g++ 12 at -O3 warns of an overlap in "\n" + string
    // (-Wrestrict) and the Release build fails.
    message.append("\n").append(Utf8ToCp1252(consequence.utf8_if_sent));
  }
  return told.WithMessage(message);
}

// One action: its exchange and the element of its reply, or its failure as told.
std::string Act(const Service& service, std::string_view operation_path, std::string_view form,
                std::string_view selection_path, ExchangeRecord& record, Consequence consequence = {}) {
  try {
    return PostAndRead(service, operation_path, form, selection_path, record);
  } catch (const Error& e) {
    throw Told(e, record, selection_path, consequence);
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
  std::string token = Act(service, "request_token", form, kTokenPath, record);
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
