#include "agent/cli/agent_main.h"

#include <cstdio>
#include <exception>
#include <memory>

#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "agent/cli/process_exit.h"
#include "agent/config/effective_config.h"
#include "agent/local/local_test.h"
#include "base/async/runtime.h"
#include "base/log/output.h"
#include "base/text/utf8.h"

namespace tav::agent {
namespace {

constexpr int kFailure = 1;
constexpr int kFatal = 101;

void print_error(std::string_view text) { std::fputs(fmt::format("error: {}\n", text).c_str(), stderr); }

int run_arm(const RunArgs& args) {
  log::init_logging("info");
  auto config = load_run_config(args, ConfigContext::of_system());
  if (!config) {
    print_error(config.error().text());
    return kFailure;
  }
  print_error(
      "the runner service (enrolment, check-in, monitors) is not part of this build; "
      "`tavolin-agent test run FILE` runs a Test file locally");
  return kFailure;
}

// The status of a test that does not load.
constexpr int kTestDoesNotLoad = 3;
// The status of a run whose browser, worker or output cannot be set up.
constexpr int kSetUpFailed = 2;

int test_arm(const TestCommand& command) {
  log::init_logging("warn");
  const Run& run = command.run;
  auto local = load_local_test(
      LocalTestInputs{
          .test_file = run.file, .secrets_file = run.secrets, .environment_file = run.env, .params = run.params},
      process_environment());
  if (!local) {
    const std::string file = text::to_valid_utf8(run.file.string());
    for (const std::string& line : local.error()) std::fputs(fmt::format("{}: {}\n", file, line).c_str(), stderr);
    return kTestDoesNotLoad;
  }
  print_error("running a test needs the run engine, which is not part of this build yet");
  return kSetUpFailed;
}

int explore_arm(const ExploreArgs& /*args*/) {
  log::init_logging("info");
  print_error("exploration needs the paired runner, which is not part of this build");
  return kFailure;
}

int desktop_arm(const DesktopCommand& command) {
  log::init_logging("warn");
  constexpr std::string_view kNoWorker = "desktop worker: the desktop worker is not available on this system";
  constexpr std::string_view kWindowsOnly = "this tool drives the Windows desktop, which is not available on this system";
  return std::visit(
      [&](const auto& tool) {
        using Tool = std::decay_t<decltype(tool)>;
        if constexpr (std::is_same_v<Tool, DesktopCommand::Apps>) {
          print_error(kNoWorker);
          return 2;
        } else if constexpr (std::is_same_v<Tool, DesktopCommand::Inspect>) {
          print_error(kNoWorker);
          return kFailure;
        } else {
          print_error(kWindowsOnly);
          return kFailure;
        }
      },
      command.command);
}

int usage_worker_arm(const UsageWorker& worker) {
  if (worker.domains.empty()) {
    std::fputs("usage-worker: no domains: nothing would be observed\n", stderr);
    return kFailure;
  }
  std::fputs("usage-worker: usage sampling of a Windows session is not available on this system\n", stderr);
  return kFailure;
}

int windows_service_arm(std::string_view what) {
  print_error(fmt::format("{} needs the Windows service control manager, which is not available on this system",
                          what));
  return kFailure;
}

}  // namespace

int run_agent_command(AgentCommand command, async::Runtime& /*runtime*/) {
  return std::visit(
      [](auto& arm) -> int {
        using Arm = std::decay_t<decltype(arm)>;
        if constexpr (std::is_same_v<Arm, RunArgs>) {
          return run_arm(arm);
        } else if constexpr (std::is_same_v<Arm, TestCommand>) {
          return test_arm(arm);
        } else if constexpr (std::is_same_v<Arm, ExploreArgs>) {
          return explore_arm(arm);
        } else if constexpr (std::is_same_v<Arm, DesktopCommand>) {
          return desktop_arm(arm);
        } else if constexpr (std::is_same_v<Arm, DesktopWorker>) {
          print_error("the desktop worker drives a Windows session, which is not available on this system");
          return kFailure;
        } else if constexpr (std::is_same_v<Arm, UsageWorker>) {
          return usage_worker_arm(arm);
        } else if constexpr (std::is_same_v<Arm, InstallArgs>) {
          return windows_service_arm("installing the runner as a service");
        } else if constexpr (std::is_same_v<Arm, Uninstall>) {
          return windows_service_arm("removing the service");
        } else {
          static_assert(std::is_same_v<Arm, Service>);
          return windows_service_arm("the service entry");
        }
      },
      command);
}

void agent_main(int argc, char** argv) {
  // The command line comes first: help, the version and usage errors need no threads, and starting
  // a pool of them would cost `--version` several times its whole run.
  Cli cli = parse_command_line(argc, argv);
  std::unique_ptr<async::Runtime> runtime;
  try {
    runtime = std::make_unique<async::Runtime>();
  } catch (const std::exception& error) {
    std::fputs(fmt::format("Failed building the Runtime: {}\n", error.what()).c_str(), stderr);
    process_exit(kFatal);
  }
  const int status = run_agent_command(std::move(cli.command), *runtime);
  process_exit(status);
}

}  // namespace tav::agent
