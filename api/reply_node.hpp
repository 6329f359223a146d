#pragma once

#include <string>
#include <string_view>

namespace orlavent {

// Reads the reply text (Windows-1252, whatever its XML declaration says) as an
// XML document and returns the text beneath the first element, in document
// order, that the selection path (//parent/child) matches: an element named
// child whose parent element is named parent, at any depth, names compared
// exactly. A reply that is not well-formed has no elements. No match raises
// an Error naming the path.
std::string ReplyNodeText(std::string_view reply, std::string_view selection_path);
// The same, parsing in the reply's own storage where it can.
std::string ReplyNodeText(std::string&& reply, std::string_view selection_path);
inline std::string ReplyNodeText(const char* reply, std::string_view selection_path) {
  return ReplyNodeText(std::string_view(reply), selection_path);
}

}  // namespace orlavent
