// Arbitrary bytes as the server's whole reply, through the exchange's own
// reply reader, once as large reads and once in pieces of the sizes the first
// byte chooses. Oracle: the same body, or the same message, both ways; and a
// body never past its limit.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "api/reply_reader.hpp"

namespace {

std::string Outcome(std::string_view reply, std::size_t piece) {
  orlavent::ReplyReader reader("fuzz:80");
  try {
    while (!reader.Done()) {
      if (reply.empty()) {
        reader.CommitEof();
        break;
      }
      const auto room = reader.Prepare();
      const std::size_t n = std::min({piece, reply.size(), room.size()});
      std::memcpy(room.data(), reply.data(), n);
      reply.remove_prefix(n);
      reader.Commit(n);
    }
    std::string body = reader.TakeBody();
    if (body.size() > orlavent::ReplyReader::kBodyLimit) __builtin_trap();
    return "body " + body;
  } catch (const orlavent::Error& e) {
    return std::string("error ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
  if (Outcome(reply, reply.size() + 1) != Outcome(reply, piece)) __builtin_trap();
  return 0;
}
