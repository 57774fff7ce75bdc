/*
 * Carries out the command given on the command line and turns its outcome into the process's exit
 * status. `agent_main` parses the arguments, builds the thread runtime and passes the command to
 * `run_agent_command`, which picks one arm by the command's type. The arms for the service and for
 * pairing put their work on a single strand, block the main thread until it ends or a signal stops
 * it, and close the engines last. The test arm runs one test in a browser or on the desktop and
 * prints its report.
 */
#include "agent/cli/agent_main.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <memory>

#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/cli/desktop_tools.h"
#include "agent/cli/process_exit.h"
#include "agent/cli/service_arms.h"
#include "agent/cli/service_setup.h"
#include "agent/config/effective_config.h"
#include "agent/engines/console_command.h"
#include "agent/engines/runner_engines.h"
#include "agent/explore/paired.h"
#include "agent/explore/service_exploration.h"
#include "agent/local/local_result.h"
#include "agent/local/local_run.h"
#include "agent/local/local_test.h"
#include "agent/local/report.h"
#include "agent/service/service_loop.h"
#include "agent/usage/worker_process.h"
#include "base/async/race.h"
#include "base/async/runtime.h"
#include "base/log/output.h"
#include "base/path_text.h"
#include "base/text/utf8.h"
#include "base/time/clock.h"
#include "desktop/element/client.h"
#include "desktop/record/console_tools.h"
#include "desktop/worker/serve.h"
#include "platform/console_screen.h"
#include "platform/desktop_platform.h"
#include "platform/sap_scripting.h"
#include "platform/worker_desktop.h"
#include "runner/browser/discovery.h"
#include "runner/browser/launch.h"
#include "runner/browser/profile_cleanup.h"
#include "runner/proxy/guard_proxy.h"
#include "runner/proxy/upstream_proxy.h"
#include "runner/run/run_test.h"

namespace tav::agent::cli {
namespace {

// The general failure status. The test arm uses 2 and 3 instead for its set-up and loading errors.
constexpr int kFailure = 1;
// The status when the runtime cannot be built, before any command has run.
constexpr int kFatal = 101;

void print_error(std::string_view text) { std::fputs(fmt::format("error: {}\n", text).c_str(), stderr); }

// Runs the service until SIGINT or SIGTERM; the service's tasks are cancelled before it returns.
boost::asio::awaitable<std::optional<std::string>> serve_until_stopped(service::ServiceSettings settings,
                                                                       service::ServiceContext context) {
  namespace asio = boost::asio;
  // Once registered, the two signals are delivered to this set instead of ending the process,
  // which is what leaves time for an orderly shutdown.
  asio::signal_set signals(co_await asio::this_coro::executor, SIGINT, SIGTERM);
  // The closure holds the reference to `signals`, and the coroutine reads it through the closure.
  // Both must therefore stay alive until the race is over, as they do by being locals of this
  // frame.
  auto stop_signal = [&signals]() -> asio::awaitable<void> {
    auto [error, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
    // When the service ends first, the wait ends with an error, so "stopping" is logged only for a
    // real signal.
    if (!error) log::logger("tavolin_agent").info("stopping");
  };
  // Neither coroutine runs yet: an awaitable starts when it is awaited, here inside the race.
  auto served = service::run_service(std::move(settings), std::move(context));
  auto signalled = stop_signal();
  auto raced = co_await async::race(std::move(served), std::move(signalled));
  // Index 0 means that the service ended by itself, and its error is the failure text. A signal,
  // or a service that ended without an error, gives none.
  if (raced.index() == 0 && !std::get<0>(raced)) co_return std::get<0>(raced).error().text();
  co_return std::nullopt;
}

int run_arm(const config::RunArgs& args, async::Runtime& runtime) {
  // Logging is set up first, but a configuration that does not load is still printed to stderr, as
  // no service exists yet to report it.
  log::init_logging("info");
  auto config = config::load_run_config(args, config::ConfigContext::of_system());
  if (!config) {
    print_error(config.error().text());
    return kFailure;
  }
  // The agent strand: the service and the engines' state are its. The race runs there too: Asio's
  // parallel group must not see its two sides end at once on two threads.
  const boost::asio::any_io_executor agent_strand = boost::asio::make_strand(runtime.executor());
  RunnerService service = runner_service_from_config(config.value(), agent_strand);
  // Kept separately because the service's settings and context are moved away below, while the
  // engines must still be closed after the service has ended.
  auto engines = service.engines;
  (void)runtime.run(start_service_engines(engines, config.value()));

  // Blocks the main thread until the race on the strand is decided. The engines are closed only
  // after that, so the service does not lose them while it is still running.
  auto served = runtime.run(boost::asio::co_spawn(
      agent_strand, serve_until_stopped(std::move(service.settings), std::move(service.context)),
      boost::asio::use_awaitable));
  (void)runtime.run(engines->close());
  // A service that cannot go on is the log's to report, like everything else the service says: its
  // one error event, and no line of its own beside the log (which TAVOLIN_LOG may have silenced).
  const std::optional<std::string> failure = served ? served.value() : served.error().text();
  // Two layers meet in `failure`: the runtime's error when the task itself failed, else the text
  // that the service returned, if any.
  if (failure) {
    log::logger("tavolin_agent").error("{}", *failure);
    return kFailure;
  }
  return 0;
}

// The status of a test that does not load.
constexpr int kTestDoesNotLoad = 3;
// The status of a run whose browser, worker or output cannot be set up.
constexpr int kSetUpFailed = 2;

// Keeps only what follows the first slash of the version: "Name/1.2.3" is shown as the product's
// display name and "1.2.3". A version without a slash is shown whole.
std::string browser_label(const runner::browser::BrowserProcess& browser) {
  const std::string_view version = browser.version;
  const auto slash = version.find('/');
  return fmt::format("{} {}", runner::browser::browser_product_display_name(browser.product),
                     slash == std::string_view::npos ? version : version.substr(slash + 1));
}

// Launches a browser for the one run, runs the test in it and closes it before anything is printed.
// Fails with the set-up's error line.
Result<std::pair<runner::api::RunResult, std::string>> run_in_browser(const Run& run,
                                                                      const runner::run::RunInput& input,
                                                                      const runner::run::RunOptions& options,
                                                                      async::Runtime& runtime) {
  // The proxy settings are read from the environment before anything is launched, so an error in
  // them leaves no browser to clean up.
  auto upstream =
      runner::proxy::upstream_proxy_from_env(std::nullopt, std::nullopt, config::process_environment());
  if (!upstream) return make_error("{}", upstream.error().text());
  // Shared because both the browser's launch options and the guard proxy's options refer to the
  // same upstream.
  auto shared_upstream = std::make_shared<const runner::proxy::UpstreamProxy>(std::move(upstream).value());
  runner::browser::BrowserOptions browser_options;
  browser_options.chromium = run.chromium;
  browser_options.upstream_proxy = shared_upstream;
  browser_options.headed = run.headed;
  browser_options.no_sandbox = run.no_sandbox;
  auto launched = runtime.run(runner::browser::launch_browser(std::move(browser_options)));
  // The outer result tells whether the runtime finished the task, the inner one whether the
  // browser was launched. Both must be checked before the browser is taken out.
  if (!launched) return make_error("{}", launched.error().text());
  if (!launched.value()) return make_error("{}", launched.value().error().text());
  std::unique_ptr<runner::browser::BrowserProcess> browser = std::move(launched.value()).value();

  runner::proxy::GuardProxyOptions guard;
  guard.upstream = shared_upstream;
  // The guard is told the browser's process id, so its options can be filled in only after the
  // launch.
  guard.browser_pid = browser->child.pid();
  // The engine takes the connection and the files folder of `browser`, which therefore stays open
  // until the run has returned.
  runner::run::BrowserEngine engine{browser->connection, browser->files_dir,
                                    runner::run::guard_proxy_binder(runtime.executor(), std::move(guard))};
  auto result = runtime.run(runner::run::run_test(std::move(engine), input, options));
  // Built now, since the browser is moved into `close_browser` on the next line.
  std::string label = browser_label(*browser);
  (void)runtime.run(runner::browser::close_browser(std::move(browser)));
  // Checked only after the browser is closed, so a failed run does not leave it open.
  if (!result) return make_error("{}", result.error().text());
  return std::pair{std::move(result).value(), std::move(label)};
}

// Starts the desktop worker in this session for the one run, runs the test on it and releases the
// worker and the engines before anything is printed. Fails with the worker's set-up error.
Result<std::pair<runner::api::RunResult, std::string>> run_on_desktop(const runner::run::RunInput& input,
                                                                      const runner::run::RunOptions& options,
                                                                      async::Runtime& runtime) {
  auto upstream =
      runner::proxy::upstream_proxy_from_env(std::nullopt, std::nullopt, config::process_environment());
  if (!upstream) return make_error("{}", upstream.error().text());
  engines::EnginesSettings settings;
  settings.browser.upstream_proxy =
      std::make_shared<const runner::proxy::UpstreamProxy>(std::move(upstream).value());
  // One test runs here, so the engines need room for one run only.
  settings.concurrency = 1;
  settings.desktop_mode = engines::OwnSession{};
  settings.desktop_apps = {"*"};
  std::shared_ptr<engines::RunnerEngines> engines =
      engines::build_engines(runtime.executor(), std::move(settings));
  // As with the browser, there are two layers: the runtime's error and the worker's own. Both are
  // reported under the "desktop:" prefix.
  auto worker = runtime.run(engines->ensure_desktop_worker());
  if (!worker) return make_error("desktop: {}", worker.error().text());
  if (!worker.value()) return make_error("desktop: {}", worker.value().error().text());
  runner::run::DesktopEngine engine = std::move(worker).value().value();
  // A second owner of the client: the engine is moved into the run, and the worker still has to be
  // ended afterwards.
  const std::shared_ptr<desktop::client::WorkerClient> client = engine.worker;
  auto result = runtime.run(runner::run::run_test(std::move(engine), input, options));
  // The worker is ended before the engines are released, and both happen before the run's result
  // is checked, so a failed run goes through the same steps.
  desktop::client::end_worker(*client);
  engines.reset();
  if (!result) return make_error("{}", result.error().text());
  // Relies on `input.desktop` being set. The caller comes here only for an input without a
  // browser, so such an input must name a desktop app.
  return std::pair{std::move(result).value(), fmt::format("desktop, {}", input.desktop->app)};
}

// Loads the test, runs it, prints the report and, if asked, writes the evidence. The report goes
// to stdout and errors to stderr, so the two can be redirected apart. The status is 3 for a test
// that does not load and 2 for a failed set-up or write; otherwise it follows from the run's
// result.
int test_arm(const TestCommand& command, async::Runtime& runtime) {
  log::init_logging("warn");
  const Run& run = command.run;
  auto local = local::load_local_test(local::LocalTestInputs{.test_file = run.file,
                                                             .secrets_file = run.secrets,
                                                             .environment_file = run.env,
                                                             .params = run.params},
                                      config::process_environment());
  if (!local) {
    const std::string file = path_to_utf8(run.file);
    // Loading can return several lines; each gets the file's path in front, so one attempt shows
    // them all.
    for (const std::string& line : local.error())
      std::fputs(fmt::format("{}: {}\n", file, line).c_str(), stderr);
    return kTestDoesNotLoad;
  }
  auto input = local::local_run_input(local.value());
  if (!input) {
    print_error(input.error().text());
    return kSetUpFailed;
  }
  const runner::run::RunOptions options = local::local_run_options(run.out, run.step);
  // An input with browser settings goes to the browser, any other to the desktop. Both return the
  // same pair, so the report below need not tell them apart.
  auto ran = input.value().browser ? run_in_browser(run, input.value(), options, runtime)
                                   : run_on_desktop(input.value(), options, runtime);
  if (!ran) {
    print_error(ran.error().text());
    return kSetUpFailed;
  }
  // These names refer into `ran`, which must stay alive and unmoved until the end of the function.
  const auto& [result, label] = ran.value();
  // The timeout is cut to whole seconds, not rounded: 90.5 seconds is shown as 90.
  const local::ReportHeading heading{
      .test_name = input.value().name,
      .target_label = label,
      .timeout_seconds = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(input.value().timeout).count()),
      .environment = input.value().environment};
  // Printed before the evidence is written, so a failed write does not cost the user the report.
  std::fputs(local::format_report(result, heading).c_str(), stdout);
  if (run.out) {
    // Only for display: the text is made valid UTF-8, while the file is written to the unchanged
    // path.
    const std::string shown = text::to_valid_utf8(run.out->string());
    if (auto written = local::write_local_result(*run.out, result); !written) {
      // Stdout may still be buffered while stderr is written at once; the flush keeps the report
      // ahead of the error when both go to one terminal.
      std::fflush(stdout);
      std::fputs(fmt::format("writing {}: {}\n", shown, written.error().text()).c_str(), stderr);
      // A failed write decides the status even when the test passed.
      return kSetUpFailed;
    }
    std::fputs(fmt::format("evidence: {}\n", shown).c_str(), stdout);
  }
  return local::run_exit_status(result.result);
}

int explore_arm(const ExploreArgs& args, async::Runtime& runtime) {
  log::init_logging("info");
  auto upstream =
      runner::proxy::upstream_proxy_from_env(std::nullopt, std::nullopt, config::process_environment());
  if (!upstream) {
    print_error(upstream.error().text());
    return kFailure;
  }
  // At least one session: a request for 0 becomes 1.
  const std::uint32_t sessions = std::max<std::uint32_t>(args.sessions, 1);
  // The agent strand of the pairing, which owns the engines' state as well.
  const boost::asio::any_io_executor agent_strand = boost::asio::make_strand(runtime.executor());
  auto engines =
      engines::build_engines(agent_strand, explore_engine_settings(args, std::move(upstream).value()));

  explore::PairedSettings settings;
  settings.server_url = args.server_url;
  settings.pair = args.pair;
  settings.sessions = sessions;
  settings.ca_cert = args.ca_cert;
  settings.desktop = args.desktop;
  std::array<char, 256> host{};
  // The buffer starts zeroed and its last byte is never offered for writing, so a name that fills
  // it is still terminated. When the call fails, `hostname` keeps its default.
  if (::gethostname(host.data(), host.size() - 1) == 0) settings.hostname = text::to_valid_utf8(host.data());
  // A `string_view` need not end in a null character, so each line is written by its length.
  // Stdout is flushed after each line, so that a reader behind a pipe sees it at once.
  explore::PairedConsole console{
      [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
      },
      [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }};
  // Completes on the first SIGINT or SIGTERM. A failed wait is returned as an error, so the
  // pairing can tell it from a requested stop. The lambda captures nothing, so its coroutine does
  // not depend on the closure's lifetime.
  explore::PairedStop stop = []() -> boost::asio::awaitable<Result<void>> {
    namespace asio = boost::asio;
    asio::signal_set signals(co_await asio::this_coro::executor, SIGINT, SIGTERM);
    auto [error, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) co_return Error("watching for Ctrl-C: " + error.message());
    co_return ok();
  };
  // Everything comes in as a parameter by value, so the coroutine's own frame keeps it alive.
  // Captures would live in the closure instead, which would then have to outlast the coroutine.
  auto pairing = [](explore::PairedSettings settings, std::shared_ptr<runs::Engines> engines,
                    explore::PairedStop stop,
                    explore::PairedConsole console) -> boost::asio::awaitable<std::optional<std::string>> {
    auto ran = co_await explore::run_paired(std::move(settings), std::move(engines), std::move(stop),
                                            std::move(console));
    if (!ran) co_return ran.error().text();
    co_return std::nullopt;
  };
  // `engines` is copied, not moved, because it is closed here after the pairing has ended, also
  // when the pairing failed.
  auto paired = runtime.run(boost::asio::co_spawn(
      agent_strand, pairing(std::move(settings), engines, std::move(stop), std::move(console)),
      boost::asio::use_awaitable));
  (void)runtime.run(engines->close());
  if (!paired) {
    print_error(paired.error().text());
    return kFailure;
  }
  // The task ran to its end, but the pairing itself reported an error.
  if (paired.value()) {
    print_error(*paired.value());
    return kFailure;
  }
  return 0;
}

// The stop flag of `desktop spy` and `desktop record`, which the console's events set: it lives as
// long as the process, as the handler does.
std::atomic<bool> console_tool_stop{false};

int desktop_arm(const DesktopCommand& command, async::Runtime& runtime) {
  log::init_logging("warn");
  const DesktopToolIo io{[](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); },
                         [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }};
  // The branch is chosen at compile time from the tool's type, and each one must return `int`, as
  // a visitor has a single return type.
  return std::visit(
      [&](const auto& tool) {
        using Tool = std::decay_t<decltype(tool)>;
        if constexpr (std::is_same_v<Tool, DesktopCommand::Apps>) {
          auto status = runtime.run(apps_command(platform::system_desktop_platform()->current_executable(),
                                                 config::default_config_path(), tool.json, io));
          if (!status) print_error(status.error().text());
          // The tool's own status is passed on; 2 stands in when it failed without giving one.
          return status ? status.value() : 2;
        } else if constexpr (std::is_same_v<Tool, DesktopCommand::Inspect>) {
          auto status =
              runtime.run(inspect_command(platform::system_desktop_platform()->current_executable(),
                                          config::default_config_path(), tool.app, tool.screenshot, io));
          if (!status) print_error(status.error().text());
          return status ? status.value() : kFailure;
        } else if constexpr (std::is_same_v<Tool, DesktopCommand::Reconnect>) {
          // This `io` hides the outer one: the console command takes its own type, whose pause
          // blocks the calling thread.
          engines::ConsoleCommandIo io;
          io.out = [](const std::string& line) { std::fputs(line.c_str(), stdout); };
          io.err = [](const std::string& line) { std::fputs(line.c_str(), stderr); };
          io.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
          return engines::desktop_console_command(tool.config, tool.user,
                                                  *platform::system_desktop_platform(), io);
        } else {
          // Their lines are shown as they come: a person watches them while working.
          auto shown = [](std::FILE* stream) {
            // Captures the stream by value, since the parameter of `shown` is gone by the time a
            // line is written.
            return [stream](std::string_view text) {
              std::fwrite(text.data(), 1, text.size(), stream);
              std::fflush(stream);
            };
          };
          desktop::record::ConsoleTools tools{platform::system_console_screen(),
                                              platform::system_worker_desktop(),
                                              time::system_clock(),
                                              console_tool_stop,
                                              shown(stdout),
                                              shown(stderr),
                                              platform::system_sap_scripting()};
          // Passed on as a function, so no client is created here; the command calls it when it
          // needs one.
          auto client = [] { return desktop::uia::uia_new(); };
          if constexpr (std::is_same_v<Tool, DesktopCommand::Spy>) {
            return desktop::record::spy_command(tool.app, tool.interval_ms, client, tools);
          } else {
            // The last branch takes whichever type was not matched above. A missing app or name
            // becomes an empty string, while a missing output path stays absent.
            const desktop::record::RecordOptions options{tool.app.value_or(""), tool.name.value_or(""),
                                                         tool.owner};
            std::optional<std::string> path;
            if (tool.out) path = path_to_utf8(*tool.out);
            return desktop::record::record_command(options, path, client, tools);
          }
        }
      },
      command.command);
}

// Runs on the main thread until the runner stops reading its reports.
int usage_worker_arm(const UsageWorker& worker) {
  // Takes no runtime: the call blocks this thread, and a normal end gives status 0.
  auto ran = usage::run_usage_worker(worker.domains, core::Duration{.seconds = worker.idle_after});
  if (ran) return 0;
  std::fputs(fmt::format("usage-worker: {}\n", ran.error().text()).c_str(), stderr);
  return kFailure;
}

}  // namespace

int run_agent_command(AgentCommand command, async::Runtime& runtime) {
  // Browsers of processes that ended without cleaning up leave their profiles behind; every
  // command starts by removing them.
  runner::browser::sweep_browser_leftovers(platform::system_desktop_platform()->is_system_profile());
  // Each arm blocks until its command is done and returns the exit status. The worker and service
  // arms are not handed the runtime, so they do their work without its pool.
  return std::visit(
      [&runtime](auto& arm) -> int {
        using Arm = std::decay_t<decltype(arm)>;
        if constexpr (std::is_same_v<Arm, config::RunArgs>) {
          return run_arm(arm, runtime);
        } else if constexpr (std::is_same_v<Arm, TestCommand>) {
          return test_arm(arm, runtime);
        } else if constexpr (std::is_same_v<Arm, ExploreArgs>) {
          return explore_arm(arm, runtime);
        } else if constexpr (std::is_same_v<Arm, DesktopCommand>) {
          return desktop_arm(arm, runtime);
        } else if constexpr (std::is_same_v<Arm, DesktopWorker>) {
          return desktop::worker::run_worker(arm.paired);
        } else if constexpr (std::is_same_v<Arm, UsageWorker>) {
          return usage_worker_arm(arm);
        } else if constexpr (std::is_same_v<Arm, service_host::InstallOptions>) {
          return install_arm(arm);
        } else if constexpr (std::is_same_v<Arm, Uninstall>) {
          return uninstall_arm(arm);
        } else {
          // A command type added without a branch of its own fails to compile here instead of
          // being run as a service command.
          static_assert(std::is_same_v<Arm, Service>);
          return service_arm(arm);
        }
      },
      command);
}

void agent_main(int argc, char** argv) {
  // The command line comes first: help, the version and usage errors need no threads, and starting
  // a pool of them would cost `--version` several times its whole run.
  Cli cli = parse_command_line(argc, argv);
  // The desktop worker answers one request at a time on its main thread and uses no pool thread:
  // it keeps one, as idle threads cost it about a megabyte each under wine.
  const std::size_t threads =
      std::holds_alternative<DesktopWorker>(cli.command) ? 1 : async::Runtime::default_thread_count();
  // Declared outside the `try` block so that it outlives it and the command can use it.
  std::unique_ptr<async::Runtime> runtime;
  try {
    // Starting threads can throw, for example when the system refuses another one; the handler
    // turns that into a message and status 101.
    runtime = std::make_unique<async::Runtime>(threads);
  } catch (const std::exception& error) {
    std::fputs(fmt::format("Failed building the Runtime: {}\n", error.what()).c_str(), stderr);
    // This call must not return: `runtime` is still null here and is dereferenced below.
    process_exit(kFatal);
  }
  const int status = run_agent_command(std::move(cli.command), *runtime);
  // The process ends through this call, while the runtime still exists, and not by returning to
  // the caller.
  process_exit(status);
}

}  // namespace tav::agent::cli
