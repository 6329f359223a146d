// Arbitrary bytes as a client's request to the sandbox, through the server's
// own parser limits and answer.
#include <cstdint>

#include <boost/beast/http/error.hpp>

#include "sandbox/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orlavent::sandbox::Sandbox sandbox(orlavent::sandbox::Credentials{});
  orlavent::sandbox::RequestParser parser;
  orlavent::sandbox::Bound(parser, orlavent::sandbox::Limits{});
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec == boost::beast::http::error::need_more) ec = boost::beast::http::error::partial_message;
  orlavent::sandbox::AnswerTo(sandbox, ec, parser.get());
  return 0;
}
