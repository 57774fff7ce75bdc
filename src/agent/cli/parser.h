// A small declarative command-line parser: commands with long options, at most one positional
// argument, nested subcommands, environment fallbacks, defaults and repeatable options.
//
// It is ours rather than a general library's because the agent's command line promises exact
// behaviour that those libraries make hard to get: a flag's variable takes exactly "true" or
// "false", an option given twice is refused (repeatable ones aside), help never shows the value of a
// secret's variable, and help columns are padded by characters. Help, usage and the parser's own
// error texts follow the layout users know from common command-line tools.
//
// The parse never prints and never ends the process: it gives either the matches or an `Exit` with
// the texts to print and the status to end with, so that tests can check every case.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/config/environment.h"

namespace tav::agent::cli {

enum class ValueKind {
  Flag,  // no value; "true" when given
  Text,  // valid UTF-8, possibly empty
  Path,  // any non-empty text
  U32,   // decimal, 0 to 4294967295
  U64,   // decimal, 0 to 18446744073709551615
};

// An extra rule for a value that passed its kind: the reason it is refused, or nullopt.
using ValueRule = std::function<std::optional<std::string>(std::string_view value)>;

struct Arg {
  // The field the value fills; the long name is `id` with hyphens for underscores.
  std::string id;
  ValueKind kind = ValueKind::Text;
  std::string help;
  // The positional argument of its command instead of an option.
  bool positional = false;
  // Shown in help and usage; the upper-case `id` when empty.
  std::string value_name;
  // The environment variable that stands in for the option when it is not given.
  std::string env;
  // Help names the variable but never shows its value (secrets).
  bool hide_env_value = false;
  std::optional<std::string> default_value;
  bool required = false;
  bool repeatable = false;
  ValueRule rule;

  // The variable's value, read once when the definition is built.
  std::optional<std::string> env_value;

  std::string long_name() const;
  std::string shown_value_name() const;
};

struct Command {
  std::string name;
  std::string about;
  bool hidden = false;
  // A subcommand must follow; the command alone shows its help as an error.
  bool subcommand_required = false;
  // Only the root has one.
  std::optional<std::string> version;
  std::vector<Arg> args;
  std::vector<Command> subcommands;
};

// What a successful parse found for one command: every value of every argument (flags as "true" or
// "false", defaults filled in), and the chosen subcommand.
struct Matches {
  std::string command;
  std::map<std::string, std::vector<std::string>> values;
  std::unique_ptr<Matches> subcommand;
};

// The end of a parse that does not run a subcommand: help, version or an error.
struct Exit {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

inline constexpr int kUsageErrorStatus = 2;

// Parses `args` (without the program name) against `root`.
std::variant<Matches, Exit> parse_args(const Command& root, std::span<const std::string> args);

// An error met after the parse, shown like the parser's own: "error: ", the message, the root's
// usage and the hint; status 2.
Exit usage_error(const Command& root, std::string_view message);

// The help text of `command`, reached from the root through `path` (names, root first).
std::string help_text(const Command& command, std::span<const std::string> path);

// Fills `env_value` of every argument of `command` and its subcommands from `environment`.
void read_environment(Command& command, const config::EnvironmentLookup& environment);

}  // namespace tav::agent::cli
