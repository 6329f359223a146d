#include "api/reply_node.hpp"

#include <pugixml.hpp>

#include "api/charset.hpp"
#include "api/error.hpp"

namespace orlavent {
namespace {

// All character data beneath the element, in document order, CDATA included.
std::string TextBeneath(const pugi::xml_node element) {
  std::string text;
  pugi::xml_node node = element.first_child();
  while (node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != element && !node.next_sibling()) node = node.parent();
    if (node == element) break;
    node = node.next_sibling();
  }
  return text;
}

}  // namespace

std::string ReplyNodeText(std::string_view reply, std::string_view selection_path) {
  return ReplyNodeText(std::string(reply), selection_path);
}

std::string ReplyNodeText(std::string&& reply, std::string_view selection_path) {
  // The parser gets text, not bytes: the reply is widened from Windows-1252
  // here, and the document's own encoding declaration is not consulted.
  std::string text = Cp1252ToUtf8(std::move(reply));
  pugi::xml_document document;
  // No DOCTYPE processing: entities a reply declares are never expanded.
  const pugi::xml_parse_result parsed = document.load_buffer_inplace(
      text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (parsed.status == pugi::status_out_of_memory) Fail("Memória insuficiente para ler a resposta do serviço");
  // What could only partly be parsed counts as not well-formed: no elements.
  if (parsed.status != pugi::status_ok) document.reset();

  const std::string path(selection_path);
  pugi::xml_node element;
  try {
    element = document.select_node(path.c_str()).node();
  } catch (const pugi::xpath_exception& e) {
    Fail("Caminho de seleção inválido: " + path + "\n" + e.what());
  }
  if (!element) Fail("A resposta do serviço não contém o elemento " + path);
  return Utf8ToCp1252(TextBeneath(element));
}

}  // namespace orlavent
