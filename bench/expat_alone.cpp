/*
 * Checks whether a reply is well-formed with Expat by two routes: widened to UTF-8 in Expat's own
 * buffer, with or without empty handlers, or fed unchanged through a byte map. Each call makes its
 * own parser, applies the shared entity limits before parsing, and hands over the whole reply as
 * the final piece.
 */
#include "bench/expat_alone.hpp"

#include <expat.h>

#include <memory>
#include <string>

#include "api/charset.hpp"
#include "api/reply_node.hpp"

namespace orlavent::bench {
namespace {

// Expat takes a map entry of 0 or more as the character of that single byte; convert would serve
// only entries below -1, which begin longer sequences.
int Cp1252Encoding(void*, const XML_Char*, XML_Encoding* info) {
  for (int byte = 0; byte < 256; ++byte) info->map[byte] = static_cast<int>(Cp1252CodePoint(byte));
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

void SetUp(XML_Parser parser) {
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, kEntityExpansionStart);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, kEntityAmplificationLimit);
}

using Parser = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

bool Parses(std::string_view reply, bool handlers) {
  if (reply.empty()) return false;
  // The encoding named here overrides the one the reply declares, which no longer fits once the
  // bytes are widened.
  const Parser parser(XML_ParserCreate("UTF-8"), &XML_ParserFree);
  SetUp(parser.get());
  if (handlers) {
    XML_SetElementHandler(
        parser.get(), [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser.get(), [](void*, const XML_Char*, int) {});
  }
  // A Windows-1252 character takes at most 3 bytes in UTF-8, so a 200-byte reply gets 601 bytes of
  // room.
  auto* const room = static_cast<char*>(XML_GetBuffer(parser.get(), static_cast<int>(3 * reply.size() + 1)));
  if (room == nullptr) return false;
  const auto widened = static_cast<int>(Cp1252ToUtf8(reply, room) - room);
  return XML_ParseBuffer(parser.get(), widened, XML_TRUE) == XML_STATUS_OK;
}

}  // namespace

bool ExpatAloneParses(std::string_view reply) { return Parses(reply, false); }

bool ExpatReportsToEmptyHandlers(std::string_view reply) { return Parses(reply, true); }

bool ExpatParsesWithByteMap(std::string_view reply) {
  const Parser parser(XML_ParserCreate("windows-1252"), &XML_ParserFree);
  XML_SetUnknownEncodingHandler(parser.get(), &Cp1252Encoding, nullptr);
  SetUp(parser.get());
  return XML_Parse(parser.get(), reply.data(), static_cast<int>(reply.size()), XML_TRUE) == XML_STATUS_OK;
}

}  // namespace orlavent::bench
