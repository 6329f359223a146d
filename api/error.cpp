#include "api/error.hpp"

#include "api/charset.hpp"

namespace orlavent {

void Fail(std::string_view utf8_message) { throw Error(Utf8ToCp1252(utf8_message)); }

}  // namespace orlavent
