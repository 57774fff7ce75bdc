#include "agent/cli/command_line.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "agent/cli/build_id.h"
#include "agent/cli/process_exit.h"
#include "base/path_text.h"
#include "base/process_text.h"
#include "base/text/number.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::agent::cli {
namespace {

Arg flag(std::string id, std::string help, std::string env = {}) {
  return Arg{.id = std::move(id), .kind = ValueKind::Flag, .help = std::move(help), .env = std::move(env)};
}

Arg value(std::string id, ValueKind kind, std::string help, std::string env = {}) {
  return Arg{.id = std::move(id), .kind = kind, .help = std::move(help), .env = std::move(env)};
}

Arg with_default(Arg arg, std::string default_value) {
  arg.default_value = std::move(default_value);
  return arg;
}

Arg required(Arg arg) {
  arg.required = true;
  return arg;
}

Arg secret_env(Arg arg) {
  arg.hide_env_value = true;
  return arg;
}

const std::string kServerUrlExample = "https://tavolin.example.com:8443";

Command run_command() {
  return Command{
      .name = "run",
      .about = "Run the runner service: enroll, check in, run monitors, post results",
      .args = {
          value("config", ValueKind::Path,
                "Config file (TOML); default /etc/tavolin-agent/agent.toml if present",
                "TAVOLIN_AGENT_CONFIG"),
          value("server_url", ValueKind::Text, "Tavolin agent listener, e.g. " + kServerUrlExample,
                "TAVOLIN_SERVER_URL"),
          secret_env(
              value("enrollment_token", ValueKind::Text,
                    fmt::format("Enrollment token ({}…), used on first start only", kEnrollmentTokenPrefix),
                    "TAVOLIN_ENROLLMENT_TOKEN")),
          value("state_dir", ValueKind::Path, "Directory for the runner token and the applied config",
                "TAVOLIN_STATE_DIR"),
          value("chromium", ValueKind::Path, "Chromium executable; auto-detected when unset",
                "TAVOLIN_CHROMIUM"),
          flag("no_sandbox", "Pass --no-sandbox to Chromium (implied when running as root)",
               "TAVOLIN_NO_SANDBOX"),
          secret_env(
              value("proxy", ValueKind::Text,
                    "Upstream proxy of the browser's allowed traffic, http://[user:password@]host:port; "
                    "default HTTPS_PROXY and HTTP_PROXY",
                    "TAVOLIN_PROXY")),
          value(
              "no_proxy", ValueKind::Text,
              "Hosts, domains and networks that bypass the upstream proxy, comma-separated; default NO_PROXY",
              "TAVOLIN_NO_PROXY"),
          value("concurrency", ValueKind::U32, "Runs at once (default 2)", "TAVOLIN_CONCURRENCY"),
          value("case_concurrency", ValueKind::U32,
                "Browser cases of suite runs at once (default 2), apart from --concurrency",
                "TAVOLIN_CASE_CONCURRENCY"),
          value("client_cert", ValueKind::Path, "Client certificate (PEM) for mTLS", "TAVOLIN_CLIENT_CERT"),
          value("client_key", ValueKind::Path, "Client key (PEM) for mTLS", "TAVOLIN_CLIENT_KEY"),
          value("ca_cert", ValueKind::Path, "Additional CA certificates (PEM) to trust for the server",
                "TAVOLIN_CA_CERT"),
          flag("explore", "Serve exploration sessions and trial runs (docs/tests.md §9.2)",
               "TAVOLIN_EXPLORE"),
          value("explore_sessions", ValueKind::U32, "Exploration sessions and trial runs at once (default 2)",
                "TAVOLIN_EXPLORE_SESSIONS"),
          flag("explore_desktop",
               "Explore desktop apps too: the desktop is then untrusted and runs no desktop tests with "
               "secrets "
               "(docs/tests.md §4.2)",
               "TAVOLIN_EXPLORE_DESKTOP"),
          value("desktop_user", ValueKind::Text, "Windows: the account whose session runs desktop tests",
                "TAVOLIN_DESKTOP_USER"),
          value("desktop_apps", ValueKind::Text,
                "The apps desktop tests may start, comma-separated, or \"*\"", "TAVOLIN_DESKTOP_APPS"),
      }};
}

Command test_command() {
  Arg file = required(value("file", ValueKind::Path, ""));
  file.positional = true;
  Arg param = value("param", ValueKind::Text,
                    "A parameter value, NAME=VALUE; repeatable, above the environment's values");
  param.value_name = "NAME=VALUE";
  param.repeatable = true;
  param.rule = [](std::string_view text) -> std::optional<std::string> {
    auto pair = parse_param(text);
    if (!pair) return pair.error().text();
    return std::nullopt;
  };
  Command run{
      .name = "run",
      .about = "Run a Test file once, locally, without enrollment or server",
      .args = {
          std::move(file),
          value("out", ValueKind::Path, "Write result.json and full evidence per step here"),
          flag("headed", "Show the browser window"),
          value("step", ValueKind::Text, "Stop after this step"),
          value("chromium", ValueKind::Path, "Chromium executable; auto-detected when unset",
                "TAVOLIN_CHROMIUM"),
          flag("no_sandbox", "Pass --no-sandbox to Chromium", "TAVOLIN_NO_SANDBOX"),
          value("secrets", ValueKind::Path,
                "Secret values by name (TOML, name = \"value\"); else TAVOLIN_SECRET_<NAME>"),
          value("env", ValueKind::Path, "An Environment file the test's parameters and secrets resolve with"),
          std::move(param),
      }};
  return Command{
      .name = "test", .about = "Tests", .subcommand_required = true, .subcommands = {std::move(run)}};
}

Command explore_command() {
  return Command{
      .name = "explore",
      .about = "Lend this computer as your exploration runner until stopped (Ctrl-C)",
      .args = {
          required(value("server_url", ValueKind::Text,
                         "Tavolin agent listener, as shown with the pairing code", "TAVOLIN_SERVER_URL")),
          required(secret_env(
              value("pair", ValueKind::Text,
                    fmt::format("Pairing code ({}…) from the Tests page or `tavolinctl test explore "
                                "pair`",
                                kPairingCodePrefix),
                    "TAVOLIN_PAIRING_CODE"))),
          with_default(value("sessions", ValueKind::U32, "Sessions and trial runs at once"), "2"),
          flag("headed", "Show the browser windows"),
          value("chromium", ValueKind::Path, "Chromium executable; auto-detected when unset",
                "TAVOLIN_CHROMIUM"),
          flag("no_sandbox", "Pass --no-sandbox to Chromium", "TAVOLIN_NO_SANDBOX"),
          value("ca_cert", ValueKind::Path, "Additional CA certificates (PEM) to trust for the server",
                "TAVOLIN_CA_CERT"),
          flag("desktop", "Windows: also explore apps on this desktop"),
      }};
}

Command desktop_command() {
  Arg app = required(value("app", ValueKind::Text, ""));
  app.positional = true;
  return Command{
      .name = "desktop",
      .about = "What desktop tests can drive, seen from this session (Windows)",
      .subcommand_required = true,
      .subcommands = {
          Command{.name = "apps", .about = "The apps a desktop test can name", .args = {flag("json", "")}},
          Command{
              .name = "inspect",
              .about = "Start an app, print its snapshot as a test sees it, end it",
              .args = {std::move(app), value("screenshot", ValueKind::Path, "Also save a screenshot (PNG)")}},
          Command{.name = "reconnect",
                  .about = "Windows: reconnect the desktop_user's disconnected session to the console",
                  .args = {value("config", ValueKind::Path,
                                 "Config file (TOML); default agent.toml if present", "TAVOLIN_AGENT_CONFIG"),
                           value("user", ValueKind::Text,
                                 "Account whose disconnected session to reconnect (overrides agent.toml "
                                 "desktop_user)")}},
          Command{.name = "spy",
                  .about = "Windows: interactively inspect controls under the mouse cursor and print Tavolin "
                           "selectors",
                  .args = {value("app", ValueKind::Text,
                                 "Optional app name or window title substring to filter inspected controls"),
                           with_default(value("interval_ms", ValueKind::U64,
                                              "Cursor polling interval in milliseconds"),
                                        "200")}},
          Command{.name = "record",
                  .about = "Windows: record desktop interactions and emit a Tavolin Test TOML draft",
                  .args = {value("app", ValueKind::Text,
                                 "Optional app name or window title substring to record against (defaults to "
                                 "foreground app)"),
                           value("name", ValueKind::Text, "Metadata name of the generated Test object"),
                           with_default(
                               value("owner", ValueKind::Text, "Metadata owner of the generated Test object"),
                               "team-platform"),
                           value("out", ValueKind::Path,
                                 "Write the generated Test TOML to FILE instead of stdout")}},
      }};
}

Command install_command() {
  return Command{
      .name = "install",
      .about = "Windows: install (or upgrade) the runner as a service",
      .args = {
          required(value("server_url", ValueKind::Text, "Tavolin agent listener, e.g. " + kServerUrlExample)),
          value("enrollment_token_file", ValueKind::Path,
                fmt::format("File with the enrollment token ({}…); else TAVOLIN_ENROLLMENT_TOKEN or a prompt",
                            kEnrollmentTokenPrefix)),
          value("desktop_user", ValueKind::Text, "The account whose session runs desktop tests"),
          value("desktop_apps", ValueKind::Text,
                "The apps desktop tests may start, comma-separated, or \"*\""),
          flag("autologon",
               "Log the desktop user on at boot (prompts for its password, or TAVOLIN_DESKTOP_PASSWORD)"),
          flag("allow_admin_desktop_user",
               "Accept a desktop user that is an administrator (development machines): the runner then "
               "receives no "
               "secret values"),
          flag("explore", "Serve exploration sessions and trial runs"),
          flag("explore_desktop",
               "Explore desktop apps too (with --explore and --desktop-user): the desktop is then untrusted "
               "and runs "
               "no desktop tests with secrets"),
          flag("no_live_view",
               "Serve no live views of this runner's runs (agent.toml live_view = false): nobody sees its "
               "screens "
               "live"),
          value("ca_cert", ValueKind::Path, "Additional CA certificates (PEM) to trust for the server"),
          value("client_cert", ValueKind::Path, "Client certificate (PEM) for mTLS"),
          value("client_key", ValueKind::Path, "Client key (PEM) for mTLS"),
          flag("force", "Replace an existing agent.toml"),
      }};
}

Command worker_command() {
  return Command{
      .name = "desktop-worker",
      .about = "The desktop worker: started by the runner, speaks on stdin and stdout",
      .hidden = true,
      .args = {flag("paired", "Started by a paired runner (its tray icon offers to stop sharing)")}};
}

Command usage_worker_command() {
  Arg domains = value("domains", ValueKind::Text, "Allowlisted domains, comma separated");
  domains.repeatable = true;
  return Command{
      .name = "usage-worker",
      .about =
          "The usage sampler of one session: started by the runner, reports on stdout (docs/usage.md §4)",
      .hidden = true,
      .args = {with_default(value("idle_after", ValueKind::U64,
                                  "Seconds without input before the session counts as idle"),
                            "60"),
               std::move(domains)}};
}

// Takes each value out of the matches once, with the reading guard's texts for what is missing.
class Reader {
 public:
  explicit Reader(Matches& matches) : values_(matches.values) {}

  Result<bool> flag(const std::string& id) {
    TAV_TRY(std::string text, one(id));
    return text == "true";
  }
  Result<std::string> text(const std::string& id) { return one(id); }
  std::optional<std::string> optional_text(const std::string& id) {
    auto values = take(id);
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
  }
  std::optional<std::filesystem::path> optional_path(const std::string& id) {
    auto text = optional_text(id);
    if (!text) return std::nullopt;
    return path_from_utf8(*text);
  }
  template <class T>
  Result<T> number(const std::string& id) {
    TAV_TRY(std::string text, one(id));
    return number_of<T>(text);
  }
  template <class T>
  Result<std::optional<T>> optional_number(const std::string& id) {
    auto text = optional_text(id);
    if (!text) return std::optional<T>();
    TAV_TRY(T value, number_of<T>(*text));
    return std::optional<T>(value);
  }
  std::vector<std::string> list(const std::string& id) { return take(id); }

 private:
  template <class T>
  static Result<T> number_of(const std::string& text) {
    auto value = text::parse_integer<T>(text);
    // The parser checked the value against its kind: anything else is a broken invariant.
    if (!value) return make_error("the value {} is not a number", text::quoted(text));
    return *value;
  }
  std::vector<std::string> take(const std::string& id) {
    auto found = values_.find(id);
    if (found == values_.end()) return {};
    auto values = std::move(found->second);
    values_.erase(found);
    return values;
  }
  Result<std::string> one(const std::string& id) {
    auto values = take(id);
    if (values.empty()) return make_error("the following required argument was not provided: {}", id);
    return std::move(values.front());
  }

  std::map<std::string, std::vector<std::string>>& values_;
};

Result<config::RunArgs> read_run_args(Matches& matches) {
  Reader r(matches);
  config::RunArgs args;
  args.config = r.optional_path("config");
  args.server_url = r.optional_text("server_url");
  args.enrollment_token = r.optional_text("enrollment_token");
  args.state_dir = r.optional_path("state_dir");
  args.chromium = r.optional_path("chromium");
  TAV_TRY(args.no_sandbox, r.flag("no_sandbox"));
  args.proxy = r.optional_text("proxy");
  args.no_proxy = r.optional_text("no_proxy");
  TAV_TRY(args.concurrency, r.optional_number<std::uint32_t>("concurrency"));
  TAV_TRY(args.case_concurrency, r.optional_number<std::uint32_t>("case_concurrency"));
  args.client_cert = r.optional_path("client_cert");
  args.client_key = r.optional_path("client_key");
  args.ca_cert = r.optional_path("ca_cert");
  TAV_TRY(args.explore, r.flag("explore"));
  TAV_TRY(args.explore_sessions, r.optional_number<std::uint32_t>("explore_sessions"));
  TAV_TRY(args.explore_desktop, r.flag("explore_desktop"));
  args.desktop_user = r.optional_text("desktop_user");
  args.desktop_apps = r.optional_text("desktop_apps");
  return args;
}

Result<Run> read_test_run(Matches& matches) {
  Reader r(matches);
  Run run;
  TAV_TRY(std::string file, r.text("file"));
  run.file = path_from_utf8(file);
  run.out = r.optional_path("out");
  TAV_TRY(run.headed, r.flag("headed"));
  run.step = r.optional_text("step");
  run.chromium = r.optional_path("chromium");
  TAV_TRY(run.no_sandbox, r.flag("no_sandbox"));
  run.secrets = r.optional_path("secrets");
  run.env = r.optional_path("env");
  for (const std::string& text : r.list("param")) {
    TAV_TRY(auto pair, parse_param(text));
    run.params.push_back(std::move(pair));
  }
  return run;
}

Result<ExploreArgs> read_explore(Matches& matches) {
  Reader r(matches);
  ExploreArgs args;
  TAV_TRY(args.server_url, r.text("server_url"));
  TAV_TRY(args.pair, r.text("pair"));
  TAV_TRY(args.sessions, r.number<std::uint32_t>("sessions"));
  TAV_TRY(args.headed, r.flag("headed"));
  args.chromium = r.optional_path("chromium");
  TAV_TRY(args.no_sandbox, r.flag("no_sandbox"));
  args.ca_cert = r.optional_path("ca_cert");
  TAV_TRY(args.desktop, r.flag("desktop"));
  return args;
}

Result<DesktopCommand> read_desktop(Matches& matches) {
  Reader r(matches);
  const std::string& name = matches.command;
  if (name == "apps") {
    TAV_TRY(bool json, r.flag("json"));
    return DesktopCommand{DesktopCommand::Apps{.json = json}};
  }
  if (name == "inspect") {
    TAV_TRY(std::string app, r.text("app"));
    return DesktopCommand{
        DesktopCommand::Inspect{.app = std::move(app), .screenshot = r.optional_path("screenshot")}};
  }
  if (name == "reconnect") {
    auto config = r.optional_path("config");
    return DesktopCommand{
        DesktopCommand::Reconnect{.config = std::move(config), .user = r.optional_text("user")}};
  }
  if (name == "spy") {
    auto app = r.optional_text("app");
    TAV_TRY(std::uint64_t interval, r.number<std::uint64_t>("interval_ms"));
    return DesktopCommand{DesktopCommand::Spy{.app = std::move(app), .interval_ms = interval}};
  }
  if (name == "record") {
    DesktopCommand::Record record;
    record.app = r.optional_text("app");
    record.name = r.optional_text("name");
    TAV_TRY(record.owner, r.text("owner"));
    record.out = r.optional_path("out");
    return DesktopCommand{std::move(record)};
  }
  return make_error("the subcommand '{}' wasn't recognized", name);
}

Result<service_host::InstallOptions> read_install(Matches& matches) {
  Reader r(matches);
  service_host::InstallOptions options;
  TAV_TRY(options.server_url, r.text("server_url"));
  options.enrollment_token_file = r.optional_path("enrollment_token_file");
  options.desktop_user = r.optional_text("desktop_user");
  options.desktop_apps = r.optional_text("desktop_apps");
  TAV_TRY(options.autologon, r.flag("autologon"));
  TAV_TRY(options.allow_admin_desktop_user, r.flag("allow_admin_desktop_user"));
  TAV_TRY(options.explore, r.flag("explore"));
  TAV_TRY(options.explore_desktop, r.flag("explore_desktop"));
  TAV_TRY(options.no_live_view, r.flag("no_live_view"));
  options.ca_cert = r.optional_path("ca_cert");
  options.client_cert = r.optional_path("client_cert");
  options.client_key = r.optional_path("client_key");
  TAV_TRY(options.force, r.flag("force"));
  return options;
}

Result<UsageWorker> read_usage_worker(Matches& matches) {
  Reader r(matches);
  UsageWorker worker;
  TAV_TRY(worker.idle_after, r.number<std::uint64_t>("idle_after"));
  for (const std::string& value : r.list("domains")) {
    std::string_view rest = value;
    while (true) {
      const std::size_t comma = rest.find(',');
      worker.domains.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return worker;
}

const char* const kSubcommandMissing = "a subcommand is required but one was not provided";

}  // namespace

void define_subcommands(Command& root) {
  root.subcommands.push_back(run_command());
  root.subcommands.push_back(test_command());
  root.subcommands.push_back(explore_command());
  root.subcommands.push_back(desktop_command());
  root.subcommands.push_back(worker_command());
  root.subcommands.push_back(usage_worker_command());
  root.subcommands.push_back(install_command());
  root.subcommands.push_back(Command{.name = "uninstall",
                                     .about = "Windows: remove the service",
                                     .args = {flag("purge", "Also remove the enrollment, config and logs")}});
  root.subcommands.push_back(Command{.name = "service",
                                     .about = "The Windows service, as Windows starts it",
                                     .hidden = true,
                                     .args = {value("config", ValueKind::Path, "")}});
}

namespace {

// The root command's name, description and version, without its subcommands.
Command root_command_head() {
  Command root{.name = "tavolin-agent", .about = "Tavolin Agent: the test runner"};
  root.version = fmt::format("{} ({})", kAgentVersion, TAV_BUILD_ID);
  return root;
}

}  // namespace

Command build_root_command(const config::EnvironmentLookup& environment) {
  Command root = root_command_head();
  define_subcommands(root);
  root.subcommand_required = true;
  read_environment(root, environment);
  return root;
}

Result<std::pair<std::string, std::string>> parse_param(std::string_view param) {
  const std::size_t equals = param.find('=');
  if (text::is_valid_utf8(param) && equals != std::string_view::npos) {
    std::string_view name = text::trim_white_space(param.substr(0, equals));
    if (!name.empty()) return std::pair<std::string, std::string>(name, param.substr(equals + 1));
  }
  return make_error("{} is not NAME=VALUE", text::quoted(param));
}

Result<AgentCommand> read_parse_result(Matches matches) {
  if (!matches.subcommand) return make_error("{}", kSubcommandMissing);
  Matches& sub = *matches.subcommand;
  const std::string& name = sub.command;
  if (name == "run") {
    TAV_TRY(config::RunArgs args, read_run_args(sub));
    return AgentCommand(std::move(args));
  }
  if (name == "test") {
    if (!sub.subcommand) return make_error("{}", kSubcommandMissing);
    if (sub.subcommand->command != "run") {
      return make_error("the subcommand '{}' wasn't recognized", sub.subcommand->command);
    }
    TAV_TRY(Run run, read_test_run(*sub.subcommand));
    return AgentCommand(TestCommand{std::move(run)});
  }
  if (name == "explore") {
    TAV_TRY(ExploreArgs args, read_explore(sub));
    return AgentCommand(std::move(args));
  }
  if (name == "desktop") {
    if (!sub.subcommand) return make_error("{}", kSubcommandMissing);
    TAV_TRY(DesktopCommand command, read_desktop(*sub.subcommand));
    return AgentCommand(std::move(command));
  }
  if (name == "desktop-worker") {
    Reader r(sub);
    TAV_TRY(bool paired, r.flag("paired"));
    return AgentCommand(DesktopWorker{.paired = paired});
  }
  if (name == "usage-worker") {
    TAV_TRY(UsageWorker worker, read_usage_worker(sub));
    return AgentCommand(std::move(worker));
  }
  if (name == "install") {
    TAV_TRY(service_host::InstallOptions options, read_install(sub));
    return AgentCommand(std::move(options));
  }
  if (name == "uninstall") {
    Reader r(sub);
    TAV_TRY(bool purge, r.flag("purge"));
    return AgentCommand(Uninstall{.purge = purge});
  }
  if (name == "service") {
    Reader r(sub);
    return AgentCommand(Service{.config = r.optional_path("config")});
  }
  return make_error("the subcommand '{}' wasn't recognized", name);
}

std::variant<Cli, Exit> parse_command_line(std::span<const std::string> args,
                                           const config::EnvironmentLookup& environment) {
  // A first word that asks for the version is answered before anything after it or in the
  // environment is looked at, so the root alone answers it as the whole tree would: building every
  // subcommand's definitions is most of such a short run's own work.
  if (!args.empty() && (args.front() == "--version" || args.front() == "-V")) {
    auto parsed = parse_args(root_command_head(), args.first(1));
    if (auto* exit = std::get_if<Exit>(&parsed)) return std::move(*exit);
  }
  const Command root = build_root_command(environment);
  auto parsed = parse_args(root, args);
  if (auto* exit = std::get_if<Exit>(&parsed)) return std::move(*exit);
  auto command = read_parse_result(std::move(std::get<Matches>(parsed)));
  if (!command) return usage_error(build_root_command(environment), command.error().text());
  return Cli{std::move(command).value()};
}

Cli parse_command_line(int argc, char** argv) {
  const std::vector<std::string> args = command_line_arguments(argc, argv);
  auto parsed = parse_command_line(args, config::process_environment());
  if (auto* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
  const auto& exit = std::get<Exit>(parsed);
  std::fputs(exit.out.c_str(), stdout);
  std::fputs(exit.err.c_str(), stderr);
  process_exit(exit.status);
}

}  // namespace tav::agent::cli
