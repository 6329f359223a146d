// Arbitrary bytes as a reply body, read with each path the actions use.
#include <cstdint>
#include <string_view>

#include "api/error.hpp"
#include "api/reply_node.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  for (const char* path : {"//orlavent/msg", "//oauth/access_token"}) {
    try {
      orlavent::ReplyNodeText(reply, path);
    } catch (const orlavent::Error&) {
      // No element, or no memory: a message for the operator.
    }
  }
  return 0;
}
