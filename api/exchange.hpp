#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "api/exchange_record.hpp"
#include "api/host_lookup.hpp"

namespace orlavent {

// Where the service is and how long an exchange with it may take.
struct Service {
  std::string base_url;  // http:// or https://host[:port]/..., ending with "/"
  std::chrono::milliseconds connect_limit = std::chrono::seconds(10);  // resolve and connect
  std::chrono::milliseconds reply_limit = std::chrono::seconds(30);    // send and receive the whole reply
  // How long a refused reply is read on after its status line, for the record.
  std::chrono::milliseconds refusal_read_limit = std::chrono::seconds(2);
  HostLookup lookup = SystemLookup;
};

// The request exactly as it goes on the wire: HTTP/1.0, the fixed headers in
// their order and nothing else, and the form line plus CR LF as the body.
std::string PostRequest(std::string_view host, std::string_view target, std::string_view form_line);

// One exchange on a connection of its own: POSTs the form line to the base URL
// joined with the operation path and returns the body of a 2xx reply. Every
// other outcome raises an Error whose message says what happened.
// Every such Error carries the record of the exchange (see ExchangeRecord).
std::string ApiPost(const Service& service, std::string_view operation_path, std::string_view form_line);

// The same, leaving the record of the exchange in `record` on success too,
// for a caller that may still fail on the reply text.
std::string ApiPost(const Service& service, std::string_view operation_path, std::string_view form_line,
                    ExchangeRecord& record);

}  // namespace orlavent
