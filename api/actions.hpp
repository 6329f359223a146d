#pragma once

#include <string>
#include <string_view>

#include "api/exchange.hpp"

// What the operator can do with the service. Each action is one exchange on a
// connection of its own; the texts are Windows-1252 and go out as given, not
// trimmed and not checked. A failure raises an Error and returns nothing.
namespace orlavent {

inline constexpr std::string_view kTokenPrefix = "Login realizado com sucesso, seu access_token e: ";

struct TokenResult {
  std::string information;  // kTokenPrefix followed by the token
  std::string token;
};

TokenResult RequestToken(const Service& service, std::string_view client_id, std::string_view client_secret);

// The texts the service answers with, shown to the operator as they are.
std::string SendSms(const Service& service, std::string_view access_token, std::string_view text,
                    std::string_view sender, std::string_view recipient);
std::string SendVoice(const Service& service, std::string_view access_token, std::string_view text,
                      std::string_view sender, std::string_view recipient);
std::string PlaceCall(const Service& service, std::string_view access_token, std::string_view caller,
                      std::string_view callee);

// The same, leaving the record of the exchange in `record` whatever the
// outcome, for a caller that shows it after a success too (the command
// line's --detalhes). A failure still carries it as its details.
TokenResult RequestToken(const Service& service, std::string_view client_id, std::string_view client_secret,
                         ExchangeRecord& record);
std::string SendSms(const Service& service, std::string_view access_token, std::string_view text,
                    std::string_view sender, std::string_view recipient, ExchangeRecord& record);
std::string SendVoice(const Service& service, std::string_view access_token, std::string_view text,
                      std::string_view sender, std::string_view recipient, ExchangeRecord& record);
std::string PlaceCall(const Service& service, std::string_view access_token, std::string_view caller,
                      std::string_view callee, ExchangeRecord& record);

}  // namespace orlavent
