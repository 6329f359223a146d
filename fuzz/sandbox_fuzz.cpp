// Arbitrary bytes as a client's request to the sandbox, through the server's
// own request reader and answer. The first byte sets how many bytes arrive
// at a time, so that the limits on what may wait in the buffer are reached
// from every split.
#include <algorithm>
#include <cstdint>

#include <boost/asio/buffer.hpp>

#include "sandbox/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orlavent::sandbox::Sandbox sandbox(orlavent::sandbox::Credentials{});
  if (size == 0) return 0;
  const std::size_t piece = std::max<std::size_t>(data[0], 1);
  ++data;
  --size;
  orlavent::sandbox::RequestReader reader(orlavent::sandbox::Limits{});
  boost::beast::flat_buffer pending;
  bool answered = false;
  for (std::size_t at = 0; at < size && !answered; at += piece) {
    const std::size_t n = std::min(piece, size - at);
    pending.commit(boost::asio::buffer_copy(pending.prepare(n), boost::asio::buffer(data + at, n)));
    answered = reader.Take(pending);
  }
  if (!answered) reader.End();
  reader.Answer(sandbox);
  reader.LoggedMethod();
  reader.LoggedTarget();
  return 0;
}
