#pragma once

#include <string>
#include <string_view>

namespace orlavent {

// Reads the reply (Windows-1252, whatever its XML declaration or its first
// bytes say) as an XML document and returns the text beneath the first
// element, in document order, that the selection path (//parent/child)
// matches: an element named child whose parent element is named parent, at
// any depth, names compared exactly. The text is returned only if the whole
// reply is a well-formed document; one that is not has no elements. Internal
// entities are expanded within a bound on amplification; nothing external is
// ever loaded. No match raises an Error naming the path.
std::string ReplyNodeText(std::string_view reply, std::string_view selection_path);

// The bound on entity expansion: once the parse has produced this many bytes,
// directly and through entities, it may produce at most this many times the
// bytes of the reply itself; past that, the reply is not well-formed.
inline constexpr unsigned long long kEntityExpansionStart = 1 << 20;
inline constexpr float kEntityAmplificationLimit = 100.0f;

}  // namespace orlavent
