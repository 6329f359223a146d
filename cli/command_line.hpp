#pragma once

#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orlavent::cli {

enum class Action { kToken, kSms, kVoice, kCall };

// What the command line asks for, before any of its text is converted.
struct Command {
  enum class Kind { kRun, kHelp, kVersion };
  Kind kind = Kind::kRun;
  Action action = Action::kToken;
  // The action's options by their long name ("client-id", "de", ...), as given.
  std::map<std::string, std::string, std::less<>> options;
  std::optional<std::string> base_url;
  bool details = false;
  // sms --contar: the text's segment estimate instead of sending it.
  bool count = false;

  const std::string* Option(std::string_view name) const;
};

// A command line that cannot be run. The message is UTF-8 and never repeats
// an option's value, which could be a secret typed in the wrong place.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// The arguments after the program's name. Options may come before or after
// the action; a value follows its option or an "=".
Command ParseCommandLine(std::span<const char* const> arguments);

}  // namespace orlavent::cli
