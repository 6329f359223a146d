// Arbitrary bytes as the server's whole reply, arriving in pieces of the
// sizes the first bytes choose, through the exchange's own reply reader.
#include <cstdint>
#include <cstring>

#include "api/error.hpp"
#include "api/reply_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  ++data, --size;
  orlavent::ReplyReader reader("fuzz:80");
  try {
    while (!reader.Done()) {
      if (size == 0) {
        reader.CommitEof();
        break;
      }
      const auto room = reader.Prepare();
      const std::size_t n = std::min({piece, size, room.size()});
      std::memcpy(room.data(), data, n);
      data += n, size -= n;
      reader.Commit(n);
    }
    if (reader.Done()) {
      const std::string body = reader.TakeBody();
      if (body.size() > orlavent::ReplyReader::kBodyLimit) __builtin_trap();
    }
  } catch (const orlavent::Error&) {
    // A refused reply is an answer too.
  }
  return 0;
}
