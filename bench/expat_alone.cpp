#include "bench/expat_alone.hpp"

#include <expat.h>

#include <memory>
#include <string>

#include "api/charset.hpp"
#include "api/reply_node.hpp"

namespace orlavent::bench {
namespace {

constexpr std::size_t kSliceSize = 64 * 1024;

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

}  // namespace

bool ExpatAloneParses(std::string_view rest) {
  if (rest.empty()) return false;
  const Parser parser(XML_ParserCreate("UTF-8"), &XML_ParserFree);
  SetUp(parser.get());
  do {
    const std::string_view slice = rest.substr(0, kSliceSize);
    rest.remove_prefix(slice.size());
    auto* const room = static_cast<char*>(XML_GetBuffer(parser.get(), static_cast<int>(3 * slice.size())));
    if (room == nullptr) return false;
    const auto widened = static_cast<int>(Cp1252ToUtf8(slice, room) - room);
    if (XML_ParseBuffer(parser.get(), widened, rest.empty()) != XML_STATUS_OK) return false;
  } while (!rest.empty());
  return true;
}

bool ExpatParsesWithByteMap(std::string_view rest) {
  const Parser parser(XML_ParserCreate("windows-1252"), &XML_ParserFree);
  XML_SetUnknownEncodingHandler(parser.get(), &Cp1252Encoding, nullptr);
  SetUp(parser.get());
  do {
    const std::string_view slice = rest.substr(0, kSliceSize);
    rest.remove_prefix(slice.size());
    if (XML_Parse(parser.get(), slice.data(), static_cast<int>(slice.size()), rest.empty()) != XML_STATUS_OK) {
      return false;
    }
  } while (!rest.empty());
  return true;
}

}  // namespace orlavent::bench
