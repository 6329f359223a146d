#pragma once

#include <string_view>

namespace orlavent::bench {

// Expat alone parsing a reply as the client has Expat parse it: the whole
// reply widened to UTF-8 into Expat's own buffer, the same entity settings,
// and no handlers at all, so it neither follows the path nor gathers any
// text. True if the reply is well-formed.
bool ExpatAloneParses(std::string_view reply);

// The same with empty element and text handlers: what Expat itself spends
// reporting the document, which any reader of the text pays. Not a goal; it
// tells Expat's share of a gap from the reader's.
bool ExpatReportsToEmptyHandlers(std::string_view reply);

// The other way to give Expat Windows-1252: a byte map through its
// unknown-encoding handler, the reply fed as it is, again without handlers.
bool ExpatParsesWithByteMap(std::string_view reply);

}  // namespace orlavent::bench
