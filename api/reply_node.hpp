#pragma once

#include <string>
#include <string_view>

namespace orlavent {

// Reads the reply (Windows-1252, whatever its XML declaration or its first
// bytes say) as an XML document and returns the text beneath the first
// element, in document order, that the selection path (//parent/child)
// matches: an element named child whose parent element is named parent, at
// any depth, names compared exactly. The text is returned only if the whole
// reply is a well-formed document; one that is not has no elements. A
// document type declaration is refused, so only the predefined entities and
// character references are read; nothing external is ever loaded. No match
// raises an Error (FailureKind::kReply) naming the path; when the reply was
// not well-formed or was refused, its details say why and where, as Expat
// saw it ("XML mal formado na linha 3, coluna 5: mismatched tag").
std::string ReplyNodeText(std::string_view reply, std::string_view selection_path);

// The bound on entity expansion, should entities ever be read: once the parse has produced this many bytes,
// directly and through entities, it may produce at most this many times the
// bytes of the reply itself; past that, the reply is not well-formed.
inline constexpr unsigned long long kEntityExpansionStart = 1 << 20;
inline constexpr float kEntityAmplificationLimit = 100.0f;

}  // namespace orlavent
