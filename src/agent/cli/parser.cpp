#include "agent/cli/parser.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text/number.h"
#include "base/text/utf8.h"

namespace tav::agent::cli {
namespace {

constexpr std::string_view kHint = "For more information, try '--help'.\n";

std::string path_text(std::span<const std::string> path) {
  std::string text;
  for (const auto& name : path) {
    if (!text.empty()) text += ' ';
    text += name;
  }
  return text;
}

const Arg* positional_of(const Command& command) {
  for (const auto& arg : command.args) {
    if (arg.positional) return &arg;
  }
  return nullptr;
}

bool has_options(const Command& command) {
  return std::any_of(command.args.begin(), command.args.end(), [](const Arg& a) { return !a.positional; });
}

std::string usage_line(const Command& command, std::span<const std::string> path) {
  std::string line = "Usage: " + path_text(path);
  if (has_options(command)) line += " [OPTIONS]";
  if (const Arg* positional = positional_of(command)) {
    line += positional->required ? fmt::format(" <{}>", positional->shown_value_name())
                                 : fmt::format(" [{}]", positional->shown_value_name());
  }
  if (!command.subcommands.empty()) line += " <COMMAND>";
  return line;
}

// The option as errors name it: "--out <OUT>", or "--headed" for a flag, or "<FILE>".
std::string display_name(const Arg& arg) {
  if (arg.positional) return fmt::format("<{}>", arg.shown_value_name());
  if (arg.kind == ValueKind::Flag) return arg.long_name();
  return fmt::format("{} <{}>", arg.long_name(), arg.shown_value_name());
}

// Left-aligned in `width` characters (not bytes: help texts hold non-ASCII).
std::string pad(std::string_view text, std::size_t width) {
  std::string padded(text);
  const std::size_t chars = text::count_chars(text);
  if (chars < width) padded.append(width - chars, ' ');
  return padded;
}

std::string annotations(const Arg& arg) {
  std::string text;
  if (!arg.env.empty()) {
    if (arg.env_value && !arg.hide_env_value) {
      text += fmt::format(" [env: {}={}]", arg.env, text::to_valid_utf8(*arg.env_value));
    } else {
      text += fmt::format(" [env: {}]", arg.env);
    }
  }
  if (arg.default_value) text += fmt::format(" [default: {}]", *arg.default_value);
  return text;
}

Exit error_exit(std::string_view message, const Command& command, std::span<const std::string> path) {
  return Exit{.status = kUsageErrorStatus,
              .out = {},
              .err = fmt::format("error: {}\n\n{}\n\n{}", message, usage_line(command, path), kHint)};
}

// Why `value` is not a value of `arg`, or nullopt.
std::optional<std::string> check_value(const Arg& arg, std::string_view value) {
  switch (arg.kind) {
    case ValueKind::Flag:
      if (value != "true" && value != "false") return std::string("a flag's variable must be true or false");
      break;
    case ValueKind::Text:
      if (!text::is_valid_utf8(value)) return std::string("the value is not valid UTF-8");
      break;
    case ValueKind::Path:
      if (value.empty()) return std::string("the path is empty");
      break;
    case ValueKind::U32:
      if (!text::parse_integer<std::uint32_t>(value)) {
        return std::string("expected a whole number from 0 to 4294967295");
      }
      break;
    case ValueKind::U64:
      if (!text::parse_integer<std::uint64_t>(value)) {
        return std::string("expected a whole number from 0 to 18446744073709551615");
      }
      break;
  }
  if (arg.rule) return arg.rule(value);
  return std::nullopt;
}

// Invalid bytes never reach the terminal as they are.
std::string shown(std::string_view value) { return text::to_valid_utf8(value); }

class CommandParser {
 public:
  CommandParser(const Command& command, std::vector<std::string> path)
      : command_(command), path_(std::move(path)) {}

  std::variant<Matches, Exit> parse(std::span<const std::string> args) {
    Matches matches;
    matches.command = command_.name;
    std::map<std::string, std::vector<std::string>> given;
    bool only_positionals = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& word = args[i];
      if (!only_positionals && word == "--") {
        only_positionals = true;
        continue;
      }
      if (!only_positionals && (word == "--help" || word == "-h")) {
        return Exit{.status = 0, .out = help_text(command_, path_), .err = {}};
      }
      if (!only_positionals && command_.version && (word == "--version" || word == "-V")) {
        return Exit{.status = 0, .out = fmt::format("{} {}\n", command_.name, *command_.version), .err = {}};
      }
      if (!only_positionals && word.size() > 1 && word.front() == '-') {
        if (auto exit = take_option(args, i, given)) return std::move(*exit);
        continue;
      }
      if (!only_positionals && !command_.subcommands.empty()) {
        const auto sub = std::find_if(command_.subcommands.begin(), command_.subcommands.end(),
                                      [&](const Command& c) { return c.name == word; });
        if (sub == command_.subcommands.end()) {
          return error(fmt::format("unrecognized subcommand '{}'", shown(word)));
        }
        std::vector<std::string> sub_path = path_;
        sub_path.push_back(sub->name);
        auto result = CommandParser(*sub, std::move(sub_path)).parse(args.subspan(i + 1));
        if (auto* exit = std::get_if<Exit>(&result)) return std::move(*exit);
        matches.subcommand = std::make_unique<Matches>(std::move(std::get<Matches>(result)));
        break;
      }
      const Arg* positional = positional_of(command_);
      if (positional == nullptr || given.contains(positional->id)) {
        return error(fmt::format("unexpected argument '{}' found", shown(word)));
      }
      if (auto reason = check_value(*positional, word)) {
        return error(
            fmt::format("invalid value '{}' for '{}': {}", shown(word), display_name(*positional), *reason));
      }
      given[positional->id].push_back(word);
    }

    if (!command_.subcommands.empty() && !matches.subcommand && command_.subcommand_required) {
      if (args.empty())
        return Exit{.status = kUsageErrorStatus, .out = {}, .err = help_text(command_, path_)};
      return error(fmt::format("'{}' requires a subcommand but one was not provided", path_text(path_)));
    }
    if (auto exit = complete(given)) return std::move(*exit);
    matches.values = std::move(given);
    return matches;
  }

 private:
  Exit error(std::string_view message) const { return error_exit(message, command_, path_); }

  std::optional<Exit> take_option(std::span<const std::string> args, std::size_t& i,
                                  std::map<std::string, std::vector<std::string>>& given) const {
    const std::string& word = args[i];
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const auto arg = std::find_if(command_.args.begin(), command_.args.end(),
                                  [&](const Arg& a) { return !a.positional && a.long_name() == name; });
    if (!name.starts_with("--") || arg == command_.args.end()) {
      return error(fmt::format("unexpected argument '{}' found", shown(name)));
    }
    if (given.contains(arg->id) && !arg->repeatable) {
      return error(fmt::format("the argument '{}' cannot be used multiple times", display_name(*arg)));
    }
    if (arg->kind == ValueKind::Flag) {
      if (equals != std::string::npos) {
        return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                 shown(std::string_view(word).substr(equals + 1)), arg->long_name()));
      }
      given[arg->id].push_back("true");
      return std::nullopt;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
      value = args[++i];
    } else {
      return error(fmt::format("a value is required for '{}' but none was supplied", display_name(*arg)));
    }
    if (auto reason = check_value(*arg, value)) {
      return error(fmt::format("invalid value '{}' for '{}': {}", shown(value), display_name(*arg), *reason));
    }
    given[arg->id].push_back(std::move(value));
    return std::nullopt;
  }

  // Variables, defaults, absent flags and required arguments, after the words are read.
  std::optional<Exit> complete(std::map<std::string, std::vector<std::string>>& given) const {
    std::vector<const Arg*> missing;
    for (const Arg& arg : command_.args) {
      if (given.contains(arg.id)) continue;
      if (!arg.env.empty() && arg.env_value) {
        if (auto reason = check_value(arg, *arg.env_value)) {
          // The value of a hidden variable is a secret: never echoed.
          const std::string value = arg.hide_env_value ? std::string("…") : shown(*arg.env_value);
          return error(fmt::format("invalid value '{}' for '{}' (from {}): {}", value, display_name(arg),
                                   arg.env, *reason));
        }
        given[arg.id].push_back(*arg.env_value);
        continue;
      }
      if (arg.default_value) {
        given[arg.id].push_back(*arg.default_value);
      } else if (arg.kind == ValueKind::Flag) {
        given[arg.id].push_back("false");
      } else if (arg.required) {
        missing.push_back(&arg);
      }
    }
    if (missing.empty()) return std::nullopt;
    std::string list;
    for (const Arg* arg : missing) list += fmt::format("\n  {}", display_name(*arg));
    return error(fmt::format("the following required arguments were not provided:{}", list));
  }

  const Command& command_;
  std::vector<std::string> path_;
};

}  // namespace

std::string Arg::long_name() const {
  std::string name = "--" + id;
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string Arg::shown_value_name() const {
  if (!value_name.empty()) return value_name;
  std::string name = id;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  });
  return name;
}

std::variant<Matches, Exit> parse_args(const Command& root, std::span<const std::string> args) {
  return CommandParser(root, {root.name}).parse(args);
}

Exit usage_error(const Command& root, std::string_view message) {
  const std::string path[] = {root.name};
  return error_exit(message, root, path);
}

std::string help_text(const Command& command, std::span<const std::string> path) {
  std::string text;
  if (!command.about.empty()) text += command.about + "\n\n";
  text += usage_line(command, path) + "\n";

  std::vector<std::pair<std::string, std::string>> commands;
  for (const Command& sub : command.subcommands) {
    if (!sub.hidden) commands.emplace_back(sub.name, sub.about);
  }
  std::vector<std::pair<std::string, std::string>> arguments;
  std::vector<std::pair<std::string, std::string>> options;
  for (const Arg& arg : command.args) {
    if (arg.positional) {
      arguments.emplace_back(display_name(arg), arg.help + annotations(arg));
    } else {
      options.emplace_back(display_name(arg), arg.help + annotations(arg));
    }
  }
  options.emplace_back("-h, --help", "Print help");
  if (command.version) options.emplace_back("-V, --version", "Print version");

  std::size_t width = 0;
  for (const auto* list : {&commands, &arguments, &options}) {
    for (const auto& [name, _] : *list) width = std::max(width, text::count_chars(name));
  }
  const auto section = [&](std::string_view title,
                           const std::vector<std::pair<std::string, std::string>>& rows) {
    if (rows.empty()) return;
    text += fmt::format("\n{}:\n", title);
    for (const auto& [name, help] : rows) {
      std::string line = "  " + pad(name, width) + "  " + help;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text += line + "\n";
    }
  };
  section("Commands", commands);
  section("Arguments", arguments);
  section("Options", options);
  return text;
}

void read_environment(Command& command, const config::EnvironmentLookup& environment) {
  for (Arg& arg : command.args) {
    if (!arg.env.empty()) arg.env_value = environment(arg.env);
  }
  for (Command& sub : command.subcommands) read_environment(sub, environment);
}

}  // namespace tav::agent::cli
