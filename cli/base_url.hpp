#pragma once

#include <string_view>

namespace orlavent::cli {

// An http URL whose host is not this machine: the secret and the token would
// cross the network in the clear.
bool CrossesTheNetworkInTheClear(std::string_view url);

}  // namespace orlavent::cli
