/*
 * Turns the arguments into a Command or throws UsageError. ParseCommandLine reads the line twice:
 * first for help and version, which must win over errors elsewhere in it, then for flags, options
 * and the action word. The second reading only gathers the options, since the action that decides
 * which are allowed may come later. Once it is known, they are checked against its row in a static
 * table and moved into the Command.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace orlavent::cli {
namespace {

struct ActionOptions {
  std::string_view name;
  Action action;
  std::vector<std::string_view> required;
  std::vector<std::string_view> optional;
};

// Built on first use and never changed, so ParseCommandLine can hold a pointer to a row. The names
// have no leading dashes, and one added to a row is at once known to IsKnownOption.
const std::array<ActionOptions, 4>& Actions() {
  static const std::array<ActionOptions, 4> actions{{
      {"token", Action::kToken, {"client-id"}, {"client-secret-file"}},
      {"sms", Action::kSms, {"de", "para"}, {"texto", "token-file"}},
      {"voz", Action::kVoice, {"de", "para"}, {"texto", "token-file"}},
      {"chamada", Action::kCall, {"origem", "destino"}, {"token-file"}},
  }};
  return actions;
}

bool Contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Known to some action, not yet to the chosen one: "sms --origem X" passes here and is refused
// after the whole line is read.
bool IsKnownOption(std::string_view name) {
  if (name == "base-url") return true;
  return std::any_of(Actions().begin(), Actions().end(),
                     [&](const ActionOptions& a) { return Contains(a.required, name) || Contains(a.optional, name); });
}

// Options that would put a secret on the command line, where every user of
// the machine can read it: refused with the safe ways instead.
void RefuseSecretArgument(std::string_view name) {
  // Must be called before IsKnownOption, which would report these names as merely unknown.
  if (name == "client-secret" || name == "secret") {
    throw UsageError("o client_secret nunca é aceito como argumento (qualquer usuário da máquina lê a linha de "
                     "comando): dê-o na entrada padrão, com --client-secret-file ARQ ou em ORLAVENT_CLIENT_SECRET");
  }
  if (name == "token" || name == "access-token" || name == "access_token") {
    throw UsageError("o access_token nunca é aceito como argumento (qualquer usuário da máquina lê a linha de "
                     "comando): dê-o com --token-file ARQ ou em ORLAVENT_ACCESS_TOKEN");
  }
}

}  // namespace

// Null when the option was not given, but a pointer to an empty string for "--texto=". It points
// into this Command's map, so it must not outlive the Command.
const std::string* Command::Option(std::string_view name) const {
  const auto found = options.find(name);
  return found == options.end() ? nullptr : &found->second;
}

Command ParseCommandLine(std::span<const char* const> arguments) {
  Command command;
  const ActionOptions* chosen = nullptr;
  struct Given {
    std::string name;
    // Empty when the option ends the line with no "="; reported only after the option proves to
    // suit the action.
    std::optional<std::string> value;
  };
  std::vector<Given> given;
  std::size_t extra = 0;

  // Help and version answer whatever else the line holds; version names
  // the URL that --base-url gives.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view arg = arguments[i];
    if (arg == "--help" || arg == "-h") {
      command.kind = Command::Kind::kHelp;
      return command;
    }
    if (arg == "--version") command.kind = Command::Kind::kVersion;
    if (arg == "--base-url" && i + 1 < arguments.size()) command.base_url = arguments[i + 1];
    if (arg.starts_with("--base-url=")) command.base_url = std::string(arg.substr(11));
  }
  if (command.kind == Command::Kind::kVersion) return command;
  // Drops what the first reading found: a value left here would make the same --base-url count as
  // given twice below.
  command.base_url.reset();

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view arg = arguments[i];
    if (arg == "--contar") {
      command.count = true;
    } else if (arg.starts_with("--contar=")) {
      throw UsageError("--contar não leva valor");
    } else if (arg == "--detalhes" || arg == "-v") {
      command.details = true;
    } else if (arg.starts_with("--") && arg.size() > 2) {
      const std::size_t equals = arg.find('=');
      // The first "=" splits: in "--texto=a=b" it is at 7, so the name is the 5 characters from 2
      // and the value is "a=b".
      std::string name(arg.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2));
      RefuseSecretArgument(name);
      if (!IsKnownOption(name)) throw UsageError("opção desconhecida: --" + name);
      std::optional<std::string> value;
      if (equals != std::string_view::npos) {
        value = std::string(arg.substr(equals + 1));
      } else if (i + 1 < arguments.size()) {
        // Taken even if it begins with a dash; stepping over it keeps it from being read as an
        // option or the action.
        value = arguments[++i];
      }
      given.push_back({std::move(name), std::move(value)});
    } else if (arg.starts_with("-") && arg.size() > 1) {
      // Cut to two characters, since the rest of "-sabc" could be a value.
      throw UsageError("opção desconhecida: " + std::string(arg.substr(0, 2)));
    } else if (chosen == nullptr) {
      const auto& actions = Actions();
      const auto found = std::find_if(actions.begin(), actions.end(), [&](const ActionOptions& a) { return a.name == arg; });
      if (found == actions.end()) {
        throw UsageError("ação desconhecida: \"" + std::string(arg) + "\" (as ações são token, sms, voz e chamada)");
      }
      chosen = &*found;
    } else {
      ++extra;
    }
  }

  if (chosen == nullptr) throw UsageError("falta a ação: token, sms, voz ou chamada");
  command.action = chosen->action;
  // Not repeated: the stray word may be a secret given in the wrong place.
  if (extra > 0) throw UsageError("argumento a mais depois da ação " + std::string(chosen->name));

  for (Given& g : given) {
    const bool global = g.name == "base-url";
    if (!global && !Contains(chosen->required, g.name) && !Contains(chosen->optional, g.name)) {
      throw UsageError("a ação " + std::string(chosen->name) + " não tem a opção --" + g.name);
    }
    if (!g.value) throw UsageError("falta o valor de --" + g.name);
    if (global) {
      if (command.base_url) throw UsageError("--base-url dada mais de uma vez");
      command.base_url = std::move(*g.value);
    } else if (!command.options.emplace(g.name, std::move(*g.value)).second) {
      throw UsageError("--" + g.name + " dada mais de uma vez");
    }
  }
  // --contar takes no value and is in no row of the table, so its action is checked here.
  if (command.count && chosen->action != Action::kSms) {
    throw UsageError("a ação " + std::string(chosen->name) + " não tem a opção --contar");
  }
  // Counting reads only the text: the numbers are not needed.
  for (const std::string_view name : chosen->required) {
    if (!command.count && !command.options.contains(name)) {
      throw UsageError("a ação " + std::string(chosen->name) + " precisa de --" + std::string(name));
    }
  }
  return command;
}

}  // namespace orlavent::cli
