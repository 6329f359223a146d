#include "api/actions.hpp"

#include "api/form_line.hpp"
#include "api/reply_node.hpp"

namespace orlavent {
namespace {

constexpr std::string_view kMessagePath = "//orlavent/msg";

// SMS and voice differ only in "tipo": the service reads the text out for "voz".
std::string SendMessage(const Service& service, std::string_view kind, std::string_view access_token,
                        std::string_view text, std::string_view sender, std::string_view recipient) {
  const std::string form = FormLine({{"access_token", access_token},
                                     {"texto", text},
                                     {"tipo", kind},
                                     {"origem", sender},
                                     {"destino", recipient}});
  return ReplyNodeText(ApiPost(service, "sms/send", form), kMessagePath);
}

}  // namespace

TokenResult RequestToken(const Service& service, std::string_view client_id, std::string_view client_secret) {
  const std::string form = FormLine({{"client_id", client_id}, {"client_secret", client_secret}});
  std::string token = ReplyNodeText(ApiPost(service, "request_token", form), "//oauth/access_token");
  return {std::string(kTokenPrefix) + token, std::move(token)};
}

std::string SendSms(const Service& service, std::string_view access_token, std::string_view text,
                    std::string_view sender, std::string_view recipient) {
  return SendMessage(service, "texto", access_token, text, sender, recipient);
}

std::string SendVoice(const Service& service, std::string_view access_token, std::string_view text,
                      std::string_view sender, std::string_view recipient) {
  return SendMessage(service, "voz", access_token, text, sender, recipient);
}

std::string PlaceCall(const Service& service, std::string_view access_token, std::string_view caller,
                      std::string_view callee) {
  const std::string form = FormLine({{"access_token", access_token}, {"origem", caller}, {"destino", callee}});
  return ReplyNodeText(ApiPost(service, "voz/call", form), kMessagePath);
}

}  // namespace orlavent
