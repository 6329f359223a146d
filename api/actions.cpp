#include "api/actions.hpp"

#include "api/error.hpp"
#include "api/exchange_record.hpp"
#include "api/form_line.hpp"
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

// SMS and voice differ only in "tipo": the service reads the text out for "voz".
std::string SendMessage(const Service& service, std::string_view kind, std::string_view access_token,
                        std::string_view text, std::string_view sender, std::string_view recipient,
                        ExchangeRecord& record) {
  const std::string form = FormLine({{"access_token", access_token},
                                     {"texto", text},
                                     {"tipo", kind},
                                     {"origem", sender},
                                     {"destino", recipient}});
  return PostAndRead(service, "sms/send", form, kMessagePath, record);
}

}  // namespace

TokenResult RequestToken(const Service& service, std::string_view client_id, std::string_view client_secret,
                         ExchangeRecord& record) {
  const std::string form = FormLine({{"client_id", client_id}, {"client_secret", client_secret}});
  std::string token = PostAndRead(service, "request_token", form, "//oauth/access_token", record);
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
  return PostAndRead(service, "voz/call", form, kMessagePath, record);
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
