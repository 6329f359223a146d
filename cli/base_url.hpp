#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlavent::cli {

// What is wrong with a base URL given on the command line, by the rule the
// build applies to its own (http or https, a host, an optional port from 1 to
// 65535, a path ending with "/"); nothing when it is sound. UTF-8.
std::optional<std::string> BaseUrlProblem(std::string_view url);

// An http URL whose host is not this machine: the secret and the token would
// cross the network in the clear.
bool CrossesTheNetworkInTheClear(std::string_view url);

}  // namespace orlavent::cli
