#include "agent/cli/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tav::agent::cli {
namespace {

using Env = std::map<std::string, std::string>;

std::variant<Cli, Exit> parse(std::vector<std::string> args, const Env& env = {}) {
  return parse_command_line(args, [&](std::string_view name) -> std::optional<std::string> {
    auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
}

AgentCommand parsed(std::vector<std::string> args, const Env& env = {}) {
  auto result = parse(args, env);
  if (auto* exit = std::get_if<Exit>(&result)) {
    ADD_FAILURE() << "status " << exit->status << "\n" << exit->err << exit->out;
    return AgentCommand{};
  }
  return std::get<Cli>(std::move(result)).command;
}

Exit exited(std::vector<std::string> args, const Env& env = {}) {
  auto result = parse(args, env);
  if (auto* exit = std::get_if<Exit>(&result)) return *exit;
  ADD_FAILURE() << "the command line parsed";
  return {};
}

TEST(CommandLine, RefusalsEndWithStatusTwoAndAUsageLine) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string message;
  };
  const Case cases[] = {
      {{"frobnicate"}, {}, "unrecognized subcommand 'frobnicate'"},
      {{"run", "--nope"}, {}, "unexpected argument '--nope' found"},
      {{"run", "--version"}, {}, "unexpected argument '--version' found"},
      {{"run", "--concurrency", "4294967296"},
       {},
       "invalid value '4294967296' for '--concurrency <CONCURRENCY>'"},
      {{"run", "--concurrency", "-1"}, {}, "invalid value '-1'"},
      {{"run", "--concurrency", "two"}, {}, "invalid value 'two'"},
      {{"run", "--explore=true"}, {}, "unexpected value 'true' for '--explore'"},
      {{"run", "--proxy", "http://a:1", "--proxy", "http://a:1"},
       {},
       "'--proxy <PROXY>' cannot be used multiple times"},
      {{"run", "--no-sandbox", "--no-sandbox"}, {}, "cannot be used multiple times"},
      {{"run", "--config", ""}, {}, "invalid value '' for '--config <CONFIG>': the path is empty"},
      {{"run", "--state-dir="}, {}, "the path is empty"},
      {{"run", "--server-url"}, {}, "a value is required for '--server-url <SERVER_URL>'"},
      {{"run"},
       {{"TAVOLIN_EXPLORE", "1"}},
       "(from TAVOLIN_EXPLORE): a flag's variable must be true or false"},
      {{"run"}, {{"TAVOLIN_EXPLORE", "TRUE"}}, "must be true or false"},
      {{"run"}, {{"TAVOLIN_CONCURRENCY", "-1"}}, "invalid value '-1'"},
      {{"run"}, {{"TAVOLIN_AGENT_CONFIG", ""}}, "the path is empty"},
      {{"test", "run"}, {}, "the following required arguments were not provided:\n  <FILE>"},
      {{"test", "run", "a.toml", "--out", "x", "--out", "y"}, {}, "cannot be used multiple times"},
      {{"test", "run", "a.toml", "b.toml"}, {}, "unexpected argument 'b.toml' found"},
      {{"test", "run", "a.toml", "--out", ""}, {}, "the path is empty"},
      {{"test", "run", "a.toml", "--param", "=x"}, {}, "\"=x\" is not NAME=VALUE"},
      {{"test", "run", "a.toml", "--param", "  =x"}, {}, "\"  =x\" is not NAME=VALUE"},
      {{"test", "run", "a.toml", "--param", "a"}, {}, "\"a\" is not NAME=VALUE"},
      {{"test", "run", "a.toml"}, {{"TAVOLIN_NO_SANDBOX", "1"}}, "must be true or false"},
      {{"test", "frob"}, {}, "unrecognized subcommand 'frob'"},
      {{"explore"}, {{"TAVOLIN_SERVER_URL", "https://x"}}, "not provided:\n  --pair <PAIR>"},
      {{"explore", "--sessions", "-1"},
       {{"TAVOLIN_SERVER_URL", "x"}, {"TAVOLIN_PAIRING_CODE", "p"}},
       "invalid value '-1'"},
      {{"desktop", "inspect"}, {}, "not provided:\n  <APP>"},
      {{"desktop", "inspect", "a", "b"}, {}, "unexpected argument 'b' found"},
      {{"desktop", "spy", "notepad"}, {}, "unexpected argument 'notepad' found"},
      {{"desktop", "record", "notepad"}, {}, "unexpected argument 'notepad' found"},
      {{"desktop", "apps", "--json=yes"}, {}, "unexpected value 'yes' for '--json'"},
      {{"desktop", "spy", "--interval-ms", "1.5"}, {}, "invalid value '1.5'"},
      {{"desktop", "spy", "--interval-ms", "18446744073709551616"}, {}, "invalid value"},
      {{"install"}, {}, "not provided:\n  --server-url <SERVER_URL>"},
      {{"install", "--server-url", "x", "--force", "--force"}, {}, "cannot be used multiple times"},
      {{"install", "--server-url", "x", "--force=1"}, {}, "unexpected value '1' for '--force'"},
      {{"usage-worker", "--idle-after", "-5"}, {}, "invalid value '-5'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Exit exit = exited(c.args, c.env);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.out.empty());
    EXPECT_NE(exit.err.find("error: " + std::string()), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find(c.message), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("Usage: tavolin-agent"), std::string::npos) << exit.err;
  }
}

TEST(CommandLine, BareGroupsShowTheirHelpAsAnError) {
  const Exit root = exited({});
  EXPECT_EQ(root.status, 2);
  EXPECT_TRUE(root.out.empty());
  for (const char* listed : {"  run ", "  test ", "  explore ", "  desktop ", "  install ", "  uninstall "}) {
    EXPECT_NE(root.err.find(listed), std::string::npos) << listed;
  }
  for (const char* hidden : {"desktop-worker", "usage-worker", "service"}) {
    EXPECT_EQ(root.err.find(std::string("  ") + hidden), std::string::npos) << hidden;
  }

  const Exit test = exited({"test"});
  EXPECT_EQ(test.status, 2);
  EXPECT_NE(test.err.find("Usage: tavolin-agent test <COMMAND>"), std::string::npos);
  EXPECT_NE(test.err.find("  run "), std::string::npos);

  const Exit desktop = exited({"desktop"});
  EXPECT_EQ(desktop.status, 2);
  for (const char* tool : {"apps", "inspect", "reconnect", "spy", "record"}) {
    EXPECT_NE(desktop.err.find(std::string("  ") + tool + " "), std::string::npos) << tool;
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  const Exit version = exited({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("tavolin-agent 1.0.0-rc.9 (")) << version.out;
  EXPECT_TRUE(version.err.empty());

  const Exit help = exited({"test", "run", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Run a Test file once, locally, without enrollment or server"), std::string::npos);
  EXPECT_NE(help.out.find("--param <NAME=VALUE>"), std::string::npos);

  // Secrets' variables are named in help, never shown; others show their value.
  const Env env = {{"TAVOLIN_PROXY", "http://user:hunter2@proxy:3128"},
                   {"TAVOLIN_ENROLLMENT_TOKEN", "tve_secret"},
                   {"TAVOLIN_STATE_DIR", "/srv/state"}};
  const Exit run_help = exited({"run", "--help"}, env);
  EXPECT_EQ(run_help.out.find("hunter2"), std::string::npos);
  EXPECT_EQ(run_help.out.find("tve_secret"), std::string::npos);
  EXPECT_NE(run_help.out.find("[env: TAVOLIN_PROXY]"), std::string::npos);
  EXPECT_NE(run_help.out.find("[env: TAVOLIN_STATE_DIR=/srv/state]"), std::string::npos);

  const Exit explore_help = exited(
      {"explore", "--help"}, {{"TAVOLIN_PAIRING_CODE", "tvp_code"}, {"TAVOLIN_SERVER_URL", "https://s"}});
  EXPECT_EQ(explore_help.out.find("tvp_code"), std::string::npos);
  EXPECT_NE(explore_help.out.find("[env: TAVOLIN_SERVER_URL=https://s]"), std::string::npos);
  EXPECT_NE(explore_help.out.find("[default: 2]"), std::string::npos);

  // A secret in a bad variable is not echoed in the error either.
  const Exit bad =
      exited({"explore"}, {{"TAVOLIN_PAIRING_CODE", std::string("tvp_\xff")}, {"TAVOLIN_SERVER_URL", "s"}});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.find("tvp_"), std::string::npos) << bad.err;
}

// The version asked first is answered without the subcommands' tree: the answer must be the one the
// whole tree gives, whatever follows it or is set in the environment.
TEST(CommandLine, TheVersionAskedFirstIsTheWholeTreesAnswer) {
  const Env env = {{"TAVOLIN_STATE_DIR", "/srv/state"}, {"TAVOLIN_PROXY", "not a proxy"}};
  const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  const std::vector<std::vector<std::string>> cases = {{"--version"},           {"-V"},
                                                       {"--version", "run"},    {"-V", "--bogus"},
                                                       {"--version", "--help"}, {"--version", "test", "run"}};
  for (const auto& args : cases) {
    const Exit answer = exited(args, env);
    const auto whole = parse_args(build_root_command(lookup), args);
    ASSERT_TRUE(std::holds_alternative<Exit>(whole)) << args.size();
    const auto& expected = std::get<Exit>(whole);
    EXPECT_EQ(answer.status, expected.status) << args[0];
    EXPECT_EQ(answer.out, expected.out) << args[0];
    EXPECT_EQ(answer.err, expected.err) << args[0];
    EXPECT_TRUE(answer.out.starts_with("tavolin-agent 1.0.0-rc.9 (")) << answer.out;
  }
}

TEST(CommandLine, HelpColumnsArePaddedByCharacters) {
  Command command{.name = "x", .args = {Arg{.id = "a", .help = "first"}, Arg{.id = "b", .help = "second"}}};
  command.args[0].value_name = "ÄÄÄ";
  command.args[1].value_name = "AAA";
  const std::string path[] = {"x"};
  const std::string help = help_text(command, path);
  EXPECT_NE(help.find("  --a <ÄÄÄ>   first\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  --b <AAA>   second\n"), std::string::npos) << help;
}

TEST(CommandLine, RunWithoutOptionsHasEveryValueAbsent) {
  const auto none = std::get<config::RunArgs>(parsed({"run"}));
  EXPECT_FALSE(none.config || none.server_url || none.enrollment_token || none.state_dir || none.chromium ||
               none.proxy || none.no_proxy || none.concurrency || none.case_concurrency || none.client_cert ||
               none.client_key || none.ca_cert || none.explore_sessions || none.desktop_user ||
               none.desktop_apps);
  EXPECT_FALSE(none.no_sandbox || none.explore || none.explore_desktop);
}

TEST(CommandLine, RunValuesComeFromTheCommandLineBeforeTheEnvironment) {
  const Env env = {{"TAVOLIN_SERVER_URL", "https://env"},
                   {"TAVOLIN_EXPLORE", "true"},
                   {"TAVOLIN_EXPLORE_DESKTOP", "false"},
                   {"TAVOLIN_CONCURRENCY", "7"},
                   {"TAVOLIN_AGENT_CONFIG", "/etc/x.toml"}};
  const auto args =
      std::get<config::RunArgs>(parsed({"run", "--server-url", "https://cli", "--concurrency", "0",
                                        "--case-concurrency=4294967295", "--desktop-apps", "a, b,"},
                                       env));
  EXPECT_EQ(args.server_url, "https://cli");
  EXPECT_EQ(args.concurrency, 0u);
  EXPECT_EQ(args.case_concurrency, 4294967295u);
  EXPECT_EQ(args.desktop_apps, "a, b,");
  EXPECT_EQ(args.config, std::filesystem::path("/etc/x.toml"));
  EXPECT_TRUE(args.explore);
  EXPECT_FALSE(args.explore_desktop);

  const auto empty_url = std::get<config::RunArgs>(parsed({"run", "--server-url="}));
  EXPECT_EQ(empty_url.server_url, "");
}

TEST(CommandLine, TestRunRecord) {
  const auto command = std::get<TestCommand>(
      parsed({"test", "run", "checkout.toml", "--param", " a =b=c", "--param", "a=", "--param", "x=b,c",
              "--step", "", "--headed", "--out", "out dir"},
             {{"TAVOLIN_NO_SANDBOX", "true"}, {"TAVOLIN_CHROMIUM", "/usr/bin/chromium"}}));
  const cli::Run& run = command.run;
  EXPECT_EQ(run.file, std::filesystem::path("checkout.toml"));
  EXPECT_EQ(run.out, std::filesystem::path("out dir"));
  EXPECT_EQ(run.step, "");
  EXPECT_TRUE(run.headed);
  EXPECT_TRUE(run.no_sandbox);
  EXPECT_EQ(run.chromium, std::filesystem::path("/usr/bin/chromium"));
  EXPECT_FALSE(run.secrets || run.env);
  const std::vector<std::pair<std::string, std::string>> params = {{"a", "b=c"}, {"a", ""}, {"x", "b,c"}};
  EXPECT_EQ(run.params, params);

  // A file name that looks like an option is reachable after "--".
  const auto dashed = std::get<TestCommand>(parsed({"test", "run", "--", "-odd.toml"}));
  EXPECT_EQ(dashed.run.file, std::filesystem::path("-odd.toml"));
}

TEST(CommandLine, ExploreWorkersAndService) {
  const Env env = {{"TAVOLIN_SERVER_URL", "https://env"}, {"TAVOLIN_PAIRING_CODE", "tvp_x"}};
  const auto explore =
      std::get<ExploreArgs>(parsed({"explore", "--server-url", "https://cli", "--sessions", "0"}, env));
  EXPECT_EQ(explore.server_url, "https://cli");
  EXPECT_EQ(explore.pair, "tvp_x");
  EXPECT_EQ(explore.sessions, 0u);
  EXPECT_EQ(std::get<ExploreArgs>(parsed({"explore"}, env)).sessions, 2u);

  EXPECT_TRUE(std::get<DesktopWorker>(parsed({"desktop-worker", "--paired"})).paired);
  const auto usage = std::get<UsageWorker>(parsed({"usage-worker", "--domains", "a,b", "--domains", "c"}));
  EXPECT_EQ(usage.idle_after, 60u);
  EXPECT_EQ(usage.domains, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(std::get<UsageWorker>(parsed({"usage-worker"})).domains.empty());
  EXPECT_FALSE(std::get<Service>(parsed({"service"})).config);
  EXPECT_TRUE(std::get<Uninstall>(parsed({"uninstall", "--purge"})).purge);
}

TEST(CommandLine, DesktopAndInstallRecords) {
  const auto spy =
      std::get<DesktopCommand::Spy>(std::get<DesktopCommand>(parsed({"desktop", "spy"})).command);
  EXPECT_EQ(spy.interval_ms, 200u);
  EXPECT_FALSE(spy.app);
  const auto record =
      std::get<DesktopCommand::Record>(std::get<DesktopCommand>(parsed({"desktop", "record"})).command);
  EXPECT_EQ(record.owner, "team-platform");
  EXPECT_FALSE(record.app || record.name || record.out);
  const auto reconnect = std::get<DesktopCommand::Reconnect>(
      std::get<DesktopCommand>(parsed({"desktop", "reconnect"}, {{"TAVOLIN_AGENT_CONFIG", "/a.toml"}}))
          .command);
  EXPECT_EQ(reconnect.config, std::filesystem::path("/a.toml"));
  const auto inspect = std::get<DesktopCommand::Inspect>(
      std::get<DesktopCommand>(parsed({"desktop", "inspect", "notepad", "--screenshot", "s.png"})).command);
  EXPECT_EQ(inspect.app, "notepad");
  EXPECT_TRUE(
      std::get<DesktopCommand::Apps>(std::get<DesktopCommand>(parsed({"desktop", "apps", "--json"})).command)
          .json);

  const auto install = std::get<service_host::InstallOptions>(
      parsed({"install", "--server-url", "", "--desktop-apps", " a ,, b"}));
  EXPECT_EQ(install.server_url, "");
  EXPECT_EQ(install.desktop_apps, " a ,, b");
  EXPECT_FALSE(install.autologon || install.force || install.explore || install.no_live_view);
  EXPECT_FALSE(install.enrollment_token_file || install.desktop_user || install.ca_cert);
}

// The command line reads straight into the installer's options: every option lands in its field.
TEST(CommandLine, InstallGivesTheInstallerEveryOption) {
  const auto install = std::get<service_host::InstallOptions>(parsed({"install",
                                                                      "--server-url",
                                                                      "https://tavolin.example",
                                                                      "--enrollment-token-file",
                                                                      "token.txt",
                                                                      "--desktop-user",
                                                                      "WS\\tester",
                                                                      "--desktop-apps",
                                                                      "*",
                                                                      "--autologon",
                                                                      "--allow-admin-desktop-user",
                                                                      "--explore",
                                                                      "--explore-desktop",
                                                                      "--no-live-view",
                                                                      "--ca-cert",
                                                                      "ca.pem",
                                                                      "--client-cert",
                                                                      "c.pem",
                                                                      "--client-key",
                                                                      "k.pem",
                                                                      "--force"}));
  const service_host::InstallOptions expected{.server_url = "https://tavolin.example",
                                              .enrollment_token_file = "token.txt",
                                              .desktop_user = "WS\\tester",
                                              .desktop_apps = "*",
                                              .autologon = true,
                                              .allow_admin_desktop_user = true,
                                              .explore = true,
                                              .explore_desktop = true,
                                              .no_live_view = true,
                                              .ca_cert = "ca.pem",
                                              .client_cert = "c.pem",
                                              .client_key = "k.pem",
                                              .force = true};
  EXPECT_TRUE(install == expected);
}

TEST(CommandLine, ReadingGuards) {
  Matches root;
  root.command = "tavolin-agent";
  EXPECT_EQ(read_parse_result(std::move(root)).error().text(),
            "a subcommand is required but one was not provided");

  Matches unknown;
  unknown.subcommand = std::make_unique<Matches>();
  unknown.subcommand->command = "dance";
  EXPECT_EQ(read_parse_result(std::move(unknown)).error().text(), "the subcommand 'dance' wasn't recognized");

  Matches test;
  test.subcommand = std::make_unique<Matches>();
  test.subcommand->command = "test";
  test.subcommand->subcommand = std::make_unique<Matches>();
  test.subcommand->subcommand->command = "run";
  EXPECT_EQ(read_parse_result(std::move(test)).error().text(),
            "the following required argument was not provided: file");
}

}  // namespace
}  // namespace tav::agent::cli
