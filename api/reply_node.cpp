#include "api/reply_node.hpp"

#include <pugixml.hpp>

#include "api/charset.hpp"
#include "api/error.hpp"

namespace orlavent {
namespace {

// All character data beneath the element, in document order, CDATA included,
// narrowed to Windows-1252 and gathered in the parse buffer itself: parsing in
// place leaves each piece after the one before it, and narrowing never makes
// a piece longer, so writing it at the front never overwrites a piece not yet
// read. A piece found anywhere else gets the text copied out instead.
std::string TextBeneath(const pugi::xml_node element, std::string& buffer) {
  char* const begin = buffer.data();
  char* const end = begin + buffer.size();
  char* out = begin;
  std::string copied;
  bool in_place = true;
  const auto take = [&](std::string_view piece) {
    if (in_place && piece.data() >= out && piece.data() + piece.size() <= end) {
      out = NarrowUtf8(piece, out);
      return;
    }
    if (in_place) copied.assign(begin, out), in_place = false;
    copied += Utf8ToCp1252(piece);
  };

  pugi::xml_node node = element.first_child();
  while (node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) take(node.value());
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != element && !node.next_sibling()) node = node.parent();
    if (node == element) break;
    node = node.next_sibling();
  }
  if (!in_place) return copied;
  buffer.resize(static_cast<std::size_t>(out - begin));
  return std::move(buffer);
}

// The first element in document order that //parent/child names: an element
// called child whose parent element is called parent, at any depth. A walk
// that stops at the first match, so that no set of candidates is ever built.
pugi::xml_node FirstMatch(const pugi::xml_document& document, std::string_view selection_path) {
  const std::size_t slash = selection_path.find('/', 2);
  if (!selection_path.starts_with("//") || slash == std::string_view::npos ||
      selection_path.find('/', slash + 1) != std::string_view::npos) {
    Fail("Caminho de seleção inválido: " + std::string(selection_path));
  }
  const std::string_view parent = selection_path.substr(2, slash - 2);
  const std::string_view child = selection_path.substr(slash + 1);
  return document.find_node([&](const pugi::xml_node node) {
    return node.type() == pugi::node_element && node.name() == child && node.parent().type() == pugi::node_element &&
           node.parent().name() == parent;
  });
}

// Parses the widened reply in its own storage.
std::string TextAt(std::string text, std::string_view selection_path) {
  pugi::xml_document document;
  // No DOCTYPE processing: entities a reply declares are never expanded.
  const pugi::xml_parse_result parsed = document.load_buffer_inplace(
      text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (parsed.status == pugi::status_out_of_memory) Fail("Memória insuficiente para ler a resposta do serviço");
  // What could only partly be parsed counts as not well-formed: no elements.
  if (parsed.status != pugi::status_ok) document.reset();

  const pugi::xml_node element = FirstMatch(document, selection_path);
  if (!element) Fail("A resposta do serviço não contém o elemento " + std::string(selection_path));
  return TextBeneath(element, text);
}

}  // namespace

// The parser gets text, not bytes: the reply is widened from Windows-1252
// here, and the document's own encoding declaration is not consulted.
std::string ReplyNodeText(std::string_view reply, std::string_view selection_path) {
  return TextAt(Cp1252ToUtf8(reply), selection_path);
}

std::string ReplyNodeText(std::string&& reply, std::string_view selection_path) {
  return TextAt(Cp1252ToUtf8(std::move(reply)), selection_path);
}

}  // namespace orlavent
