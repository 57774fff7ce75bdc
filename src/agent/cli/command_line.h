// The agent's command line: the root `tavolin-agent`, its nine subcommands with their options, and
// the typed records a successful parse yields.
//
// The parse runs once, first of all, before anything is logged: it reads the argument list and the
// environment variables that options name (each read once, while the definition is built) and
// either gives a `Cli` or ends the process with help, the version or a usage error (status 2).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agent/cli/parser.h"
#include "agent/config/effective_config.h"
#include "agent/service_host/install.h"

namespace tav::agent::cli {

// The version of the agent's command line and wire protocols.
inline constexpr std::string_view kAgentVersion = "1.0.0-rc.9";

// The first four characters of every enrollment token and pairing code.
inline constexpr std::string_view kEnrollmentTokenPrefix = "tve_";
inline constexpr std::string_view kPairingCodePrefix = "tvp_";

// `test run`: one Test file, locally.
struct Run {
  std::filesystem::path file;
  std::optional<std::filesystem::path> out;
  bool headed = false;
  std::optional<std::string> step;
  std::optional<std::filesystem::path> chromium;
  bool no_sandbox = false;
  std::optional<std::filesystem::path> secrets;
  std::optional<std::filesystem::path> env;
  std::vector<std::pair<std::string, std::string>> params;  // command-line order, names may repeat
};

struct TestCommand {
  Run run;
};

struct ExploreArgs {
  std::string server_url;
  std::string pair;  // a secret: never logged
  std::uint32_t sessions = 2;
  bool headed = false;
  std::optional<std::filesystem::path> chromium;
  bool no_sandbox = false;
  std::optional<std::filesystem::path> ca_cert;
  bool desktop = false;
};

struct DesktopCommand {
  struct Apps {
    bool json = false;
  };
  struct Inspect {
    std::string app;
    std::optional<std::filesystem::path> screenshot;
  };
  struct Reconnect {
    std::optional<std::filesystem::path> config;
    std::optional<std::string> user;
  };
  struct Spy {
    std::optional<std::string> app;
    std::uint64_t interval_ms = 200;
  };
  struct Record {
    std::optional<std::string> app;
    std::optional<std::string> name;
    std::string owner = "team-platform";
    std::optional<std::filesystem::path> out;
  };
  std::variant<Apps, Inspect, Reconnect, Spy, Record> command;
};

struct DesktopWorker {
  bool paired = false;
};

struct UsageWorker {
  std::uint64_t idle_after = 60;  // seconds
  std::vector<std::string> domains;
};

struct Uninstall {
  bool purge = false;
};

struct Service {
  std::optional<std::filesystem::path> config;
};

// One variant per subcommand, in the order of the help listing and of the dispatch.
using AgentCommand = std::variant<config::RunArgs, TestCommand, ExploreArgs, DesktopCommand, DesktopWorker,
                                  UsageWorker, service_host::InstallOptions, Uninstall, Service>;

struct Cli {
  AgentCommand command;
};

// The whole definition, with the environment's values of the options' variables.
Command build_root_command(const config::EnvironmentLookup& environment);

// Adds the nine subcommands, in order, to `root`.
void define_subcommands(Command& root);

// The typed records of a parse; fails with the reading guard's text (which a definition-made match
// never meets).
Result<AgentCommand> read_parse_result(Matches matches);

// `--param NAME=VALUE`: the trimmed name and the value unchanged, or why the text is refused.
Result<std::pair<std::string, std::string>> parse_param(std::string_view text);

// The parse without side effects: the command line, or how the process must end.
std::variant<Cli, Exit> parse_command_line(std::span<const std::string> args,
                                           const config::EnvironmentLookup& environment);

// The process's own parse: prints help, version or errors and ends the process where they apply.
Cli parse_command_line(int argc, char** argv);

}  // namespace tav::agent::cli
