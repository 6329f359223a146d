// Arbitrary bytes as a reply body, read as the actions read it and checked
// against a second conforming parser, libxml2 (used here only), given the
// same text widened to UTF-8. Oracle: a document that libxml2 refuses, or
// that carries a document type declaration (internal subset, SYSTEM or
// PUBLIC alike), is refused by the reader; for every other one both find the
// same element with the same text, or both find none.
//
// Differences that remain by design, and are not compared:
// - documents that libxml2 refuses for its own limits (depth, memory);
// - a version of 1.1 to 1.9, which XML 1.0 reads as 1.0 and libxml2, held
//   to the rules of XML 1.0 before its fifth edition, refuses;
// - namespaces: the reader is not namespace-aware, so a prefixed name is
//   compared as written, and libxml2's namespace errors are not
//   well-formedness errors.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/charset.hpp"
#include "api/error.hpp"
#include "api/reply_node.hpp"

namespace {

constexpr std::string_view kPaths[][2] = {{"orlavent", "msg"}, {"a", "b"}};

void Silent(void*, const char*, ...) {}

std::string_view Name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::string QualifiedName(const xmlNode* node) {
  std::string name(Name(node));
  if (node->ns != nullptr && node->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(node->ns->prefix) + (":" + name);
  }
  return name;
}

// The first element named `child` whose parent element is named `parent`, in
// document order.
const xmlNode* FirstMatch(const xmlNode* first, const std::string* parent_name, std::string_view parent,
                          std::string_view child) {
  for (const xmlNode* node = first; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string name = QualifiedName(node);
    if (parent_name != nullptr && *parent_name == parent && name == child) return node;
    if (const xmlNode* found = FirstMatch(node->children, &name, parent, child)) return found;
  }
  return nullptr;
}

// What libxml2 makes of the text: nullopt where it refuses the document.
struct Libxml2Reading {
  bool well_formed = false;
  bool own_limit = false;  // refused for a limit of its own
  bool declares_type = false;
  int error = 0;
  std::optional<std::string> texts[std::size(kPaths)];
};

Libxml2Reading ReadWithLibxml2(const std::string& utf8) {
  Libxml2Reading reading;
  const std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(), &xmlFreeParserCtxt);
  if (!context) return reading;
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlCtxtReadMemory(context.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                        XML_PARSE_OLD10 | XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC),
      &xmlFreeDoc);
  const int code = reading.error = context->lastError.code;
  reading.own_limit = code == XML_ERR_INTERNAL_ERROR || code == XML_ERR_ENTITY_LOOP || code == XML_ERR_NO_MEMORY;
  reading.well_formed = document != nullptr && context->wellFormed;
  if (!reading.well_formed) return reading;
  reading.declares_type = document->intSubset != nullptr || document->extSubset != nullptr;
  for (std::size_t i = 0; i < std::size(kPaths); ++i) {
    if (const xmlNode* match = FirstMatch(document->children, nullptr, kPaths[i][0], kPaths[i][1])) {
      xmlChar* content = xmlNodeGetContent(match);
      reading.texts[i] = orlavent::Utf8ToCp1252(content ? reinterpret_cast<const char*>(content) : "");
      xmlFree(content);
    }
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, Silent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> ours[std::size(kPaths)];
  for (std::size_t i = 0; i < std::size(kPaths); ++i) {
    try {
      ours[i] = orlavent::ReplyNodeText(reply, "//" + std::string(kPaths[i][0]) + "/" + std::string(kPaths[i][1]));
    } catch (const orlavent::Error& e) {
      if (std::string_view(e.what()).starts_with("Mem")) return 0;  // out of memory: nothing to compare
    }
  }

  // No document holds a NUL byte, and libxml2 takes one for the end of its input.
  if (reply.find('\0') != std::string_view::npos) {
    for (const auto& text : ours) {
      if (text) __builtin_trap();
    }
    return 0;
  }
  const std::string_view declaration = reply.substr(0, reply.find("?>"));
  if (declaration.starts_with("<?xml") && declaration.find("\"1.0\"") == std::string_view::npos &&
      declaration.find("'1.0'") == std::string_view::npos) {
    return 0;
  }
  const Libxml2Reading theirs = ReadWithLibxml2(orlavent::Cp1252ToUtf8(reply));
  if (!theirs.well_formed && theirs.own_limit) return 0;
  for (std::size_t i = 0; i < std::size(kPaths); ++i) {
    const std::optional<std::string> expected = theirs.declares_type ? std::nullopt : theirs.texts[i];
    if (ours[i] == expected) continue;
    std::fprintf(stderr, "//%s/%s: the reader %s, libxml2 %s (error %d)\n", kPaths[i][0].data(), kPaths[i][1].data(),
                 ours[i] ? ("read \"" + *ours[i] + "\"").c_str() : "found nothing",
                 theirs.declares_type ? "found a document type declaration"
                 : theirs.texts[i]    ? ("read \"" + *theirs.texts[i] + "\"").c_str()
                                      : (theirs.well_formed ? "found nothing" : "refused the document"),
                 theirs.error);
    __builtin_trap();
  }
  // A document libxml2 refuses has no element for the reader either; one it
  // accepts without the element gives none too: the texts above cover both.
  return 0;
}
