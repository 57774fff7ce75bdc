#include "runner/run/run_test.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/cancellation_token.h"
#include "base/async/notify.h"
#include "base/async/race.h"
#include "base/async/runtime.h"
#include "base/async/spawn.h"
#include "base/async/timeout.h"
#include "base/url/url.h"
#include "base/uuid.h"
#include "runner/api/run_gate.h"
#include "runner/calls/text_args.h"
#include "runner/cdp/timeline.h"
#include "runner/check/checker.h"
#include "runner/live/live_board.h"
#include "runner/page/browser_settings.h"
#include "runner/page/close_target.h"
#include "runner/page/test_context.h"
#include "runner/run/cancel_token.h"
#include "runner/run/internal/run_bounds.h"
#include "runner/run/internal/run_target.h"
#include "runner/run/run_script.h"
#include "runner/surface/desktop_notes.h"
#include "runner/surface/desktop_run.h"
#include "runner/surface/run_surfaces.h"

namespace tav::runner::run {
namespace {

namespace asio = boost::asio;

// The run's cancellation watcher, when the run has a token: spawned beside the run, aborted (and
// waited for) when the run ends, and aborted without waiting when the run is dropped unfinished.
class Watcher {
 public:
  Watcher() = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() { abort_.cancel(); }

  void spawn(const asio::any_io_executor& executor, std::shared_ptr<CancelToken> token,
             std::shared_ptr<engine::RunControl> control) {
    spawned_ = true;
    ended_ = std::make_shared<async::Notify>();
    async::spawn_logged(executor, watch(std::move(token), std::move(control), abort_, ended_),
                        "run cancellation watcher");
  }

  // Aborts a watcher that still waits and returns once it has let go of the token and the control.
  asio::awaitable<void> stop() {
    abort_.cancel();
    if (!spawned_) co_return;
    spawned_ = false;
    (void)co_await ended_->wait();
  }

 private:
  static asio::awaitable<void> watch(std::shared_ptr<CancelToken> token,
                                     std::shared_ptr<engine::RunControl> control,
                                     async::CancellationToken abort, std::shared_ptr<async::Notify> ended) {
    {
      auto watcher = cancelled_error(std::move(token), std::move(control));
      auto aborted = abort.wait();
      (void)co_await async::race(std::move(watcher), std::move(aborted));
    }
    ended->notify();
  }

  async::CancellationToken abort_;
  std::shared_ptr<async::Notify> ended_;
  bool spawned_ = false;
};

// A binder for the page layer and the desktop preparation that keeps the proxy it bound, so that
// the run can hand its address to the calls and read the hosts it refused.
page::BindGuardProxy keeping_binder(const GuardProxyBinder& bind,
                                    std::shared_ptr<std::shared_ptr<proxy::GuardProxy>> kept) {
  return
      [bind, kept](std::shared_ptr<const std::vector<std::string>> hosts) -> Result<page::GuardProxyHandle> {
        if (!bind) return Error("no guard proxy is configured for this engine");
        auto proxy = bind(std::move(hosts));
        if (!proxy) return std::move(proxy).error();
        *kept = proxy.value();
        return page::GuardProxyHandle{proxy.value()->address(), proxy.value()};
      };
}

Result<std::string> secret_value(const RunInput& test, std::string_view name) {
  if (auto missing = calls::check_secret_name(test, name)) return Error(std::move(*missing));
  return test.secrets.at(std::string(name));
}

std::vector<std::string> run_allowed_hosts(const spec::Browser& browser, const RunOptions& options) {
  std::vector<std::string> listed = browser.allow_hosts;
  listed.insert(listed.end(), options.extra_hosts.begin(), options.extra_hosts.end());
  std::optional<std::string> start_host;
  if (auto parsed = url::parse(browser.start_url); parsed && parsed.value().host()) {
    start_host = std::string(*parsed.value().host());
  }
  return proxy::allowed_hosts(listed, start_host);
}

api::RunResult new_run_result(const RunInput& test) {
  api::RunResult result;
  result.test = test.name;
  result.monitor = test.monitor;
  result.revision = test.revision;
  result.script_hash = test.script_hash;
  result.environment = test.environment;
  result.result = api::RunOutcome::Error;
  return result;
}

// The result of a run that ended with an exception: an error that says what was thrown, under the
// run's own id. What the run had done is gone with it; its duration is not known either.
api::RunResult thrown_run_result(const RunInput& test, const RunOptions& options,
                                 const std::exception_ptr& thrown, const Uuid& run_id,
                                 const api::SecretMask* mask) {
  api::RunResult result = new_run_result(test);
  result.run_id = run_id;
  result.started_at = (options.clock ? *options.clock : time::system_clock()).now();
  result.skipped_since_last = options.skipped_since_last;
  // The exception's text may quote what the run handled: it is masked with the run's mask, as every
  // text of the run. A run whose mask could not be built does not say what was thrown.
  result.message =
      mask != nullptr
          ? mask->mask("the run ended with an exception: " + async::internal::describe_exception(thrown))
          : "the run ended with an exception while its secrets were made ready";
  return result;
}

}  // namespace

namespace internal {

// Opens a browser run's context and first page within `bounds.open`; the message of the run's
// early end otherwise.
asio::awaitable<Result<OpenTarget, std::string>> open_browser(
    const BrowserEngine& engine, const RunInput& test, const RunOptions& options,
    const std::shared_ptr<engine::RunControl>& control, time::MonotonicInstant started,
    std::shared_ptr<std::shared_ptr<proxy::GuardProxy>> proxy, const internal::RunBounds& bounds,
    api::SecretMask mask) {
  const auto& section = *test.browser;
  const auto hosts = std::make_shared<const std::vector<std::string>>(run_allowed_hosts(section, options));
  auto lookup = [&test](std::string_view name) { return secret_value(test, name); };
  auto settings = page::build_browser_settings(section, lookup);
  std::shared_ptr<capture::Capture> capture;
  if (options.capture_always || test.evidence != spec::EvidenceMode::Off) {
    capture = std::make_shared<capture::Capture>(started, mask, control->clock());
  }
  page::ContextBrowser browser{.connection = engine.connection,
                               .files_root = engine.files_root,
                               .bind_guard_proxy = keeping_binder(engine.bind_guard_proxy, std::move(proxy))};
  const page::ContextBounds context_bounds{.pages = test.limits.max_pages,
                                           .download_bytes = test.limits.max_download_bytes,
                                           .downloads = test.limits.max_downloads,
                                           .download_total = test.limits.max_download_total};
  auto opening = page::open_test_context(
      std::move(settings), *hosts, options.downloads_dir, std::move(capture), std::move(browser),
      std::make_shared<const api::RunGate>(control->gate()), context_bounds, std::move(mask));
  auto opened = co_await async::with_timeout(*control->clock(), std::move(opening), bounds.open);
  if (!opened) co_return std::string("browser: opening a page timed out");
  if (!opened.value()) {
    auto text = opened.value().error().text();
    // The page layer's texts already say where they come from.
    if (!text.starts_with("browser: ")) text = "browser: " + text;
    co_return text;
  }
  page::OpenedContext context = std::move(opened.value()).value();
  surface::PageParts parts{.connection = context.page->connection,
                           .pages = context.pages,
                           .device_scale_factor = context.viewport.device_scale_factor,
                           .viewport_width = context.viewport.width,
                           .control = control,
                           .events = context.events,
                           .allowed_hosts = hosts};
  OpenTarget open{.surface = surface::page_surface(std::move(parts)),
                  .worker = nullptr,
                  .browser = std::move(context),
                  .desktop = nullptr,
                  .desktop_now = {}};
  co_return open;
}

// Takes the desktop for a desktop run: its state, then the app started within the run's deadline.
asio::awaitable<Result<OpenTarget, EarlyEnd>> open_desktop(
    const DesktopEngine& engine, const RunInput& test, const RunOptions& options,
    const std::shared_ptr<engine::RunControl>& control,
    std::shared_ptr<std::shared_ptr<proxy::GuardProxy>> proxy) {
  const auto& section = *test.desktop;
  auto now = co_await surface::desktop_now(engine.worker);
  if (!now) co_return EarlyEnd{api::RunOutcome::Error, now.error().text()};
  std::vector<std::string> args = section.args;
  args.insert(args.end(), options.extra_app_args.begin(), options.extra_app_args.end());
  std::vector<std::string> allow_hosts = section.allow_hosts;
  if (!allow_hosts.empty())
    allow_hosts.insert(allow_hosts.end(), options.extra_hosts.begin(), options.extra_hosts.end());
  surface::DesktopRunSetup setup{
      .client = engine.worker,
      .app = section.app,
      .args = std::move(args),
      .control = control,
      .context = "test " + test.name,
      .allow_hosts = std::move(allow_hosts),
      .bind_guard_proxy = keeping_binder(engine.bind_guard_proxy, std::move(proxy))};
  auto preparing = surface::desktop_prepare_run(std::move(setup));
  auto prepared = co_await async::with_deadline(*control->clock(), std::move(preparing), control->deadline());
  if (!prepared) {
    co_return EarlyEnd{api::RunOutcome::Failed,
                       "start: " + section.app + " did not open within the run's timeout"};
  }
  if (!prepared.value()) {
    const auto& error = prepared.value().error();
    const auto outcome =
        error.kind() == api::StepError::Kind::Fail ? api::RunOutcome::Failed : api::RunOutcome::Error;
    co_return EarlyEnd{outcome, "start: " + error.text()};
  }
  auto run = std::move(prepared.value()).value();
  OpenTarget open{
      .surface = surface::desktop_surface(surface::DesktopParts{.worker = engine.worker, .run = run}),
      .worker = engine.worker,
      .browser = std::nullopt,
      .desktop = run,
      .desktop_now = std::move(now).value()};
  co_return open;
}

// Closes what the run opened and finishes its result.
asio::awaitable<void> close_target(OpenTarget& open, api::RunResult& result, const time::Clock& clock,
                                   time::MonotonicInstant started) {
  if (open.browser) {
    co_await close_run_target(*open.browser);
    co_return;
  }
  auto closing = co_await page::close_run_target(open.worker);
  if (closing.interruptions && open.desktop)
    desktop_set_interruptions(*open.desktop, std::move(*closing.interruptions));
  if (closing.error) {
    result.message = result.message ? *closing.error + " (the run: " + *result.message + ")" : *closing.error;
    result.result = api::RunOutcome::Error;
    result.duration_ms = internal::elapsed_ms(clock, started);
    co_return;
  }
  if (open.desktop && open.desktop_now) {
    surface::join_desktop_errors(result, surface::desktop_interruptions(*open.desktop), *open.desktop_now);
  }
}

}  // namespace internal

namespace {

using internal::OpenTarget;

// `mask` and `run_id` are the run's, which its caller keeps for a run that throws.
asio::awaitable<api::RunResult> run_on_target(RunEngine engine, const RunInput& test,
                                              const RunOptions& options, const internal::RunBounds& bounds,
                                              const Uuid& run_id, const api::SecretMask& mask) {
  // The run's clock: its deadline, its waits and its duration are all read on it.
  const std::shared_ptr<const time::Clock> clock =
      options.clock ? options.clock : std::make_shared<const time::SystemClock>();
  const auto started_at = clock->now();
  const auto started = clock->monotonic_now();
  api::RunResult result = new_run_result(test);
  result.run_id = run_id;
  result.started_at = started_at;
  result.skipped_since_last = options.skipped_since_last;
  if (options.live) options.live->begin(run_id, started_at, mask);

  if (const auto findings = check::check_script(test.script, test.desktop.has_value()); !findings.empty()) {
    std::string message = "script check: ";
    for (std::size_t i = 0; i < findings.size(); ++i) message += (i == 0 ? "" : "; ") + findings[i];
    result.message = std::move(message);
    co_return result;
  }
  if (options.cancel && options.cancel->is_cancelled()) {
    result.message = "cancelled before it started";
    co_return result;
  }

  // The run is on its own strand (`run_test_within`), which the control hands to what it starts.
  const auto strand = co_await asio::this_coro::executor;
  auto control = engine::run_control_new(
      std::min<std::chrono::nanoseconds>(test.timeout, test.limits.timeout), clock, strand);
  Watcher watcher;
  if (options.cancel) watcher.spawn(strand, options.cancel, control);

  const bool wants_desktop = test.desktop.has_value();
  if (wants_desktop != std::holds_alternative<DesktopEngine>(engine) || (!wants_desktop && !test.browser)) {
    result.message = "runner: the test's target does not match the engine";
    co_await watcher.stop();
    co_return result;
  }

  auto proxy = std::make_shared<std::shared_ptr<proxy::GuardProxy>>();
  std::optional<OpenTarget> open;
  if (const auto* browser = std::get_if<BrowserEngine>(&engine)) {
    cdp::timeline_mark("open", "begins");
    auto opened =
        co_await internal::open_browser(*browser, test, options, control, started, proxy, bounds, mask);
    cdp::timeline_mark("open", "ends");
    if (!opened)
      result.message = std::move(opened).error();
    else
      open.emplace(std::move(opened).value());
  } else {
    auto opened =
        co_await internal::open_desktop(std::get<DesktopEngine>(engine), test, options, control, proxy);
    if (!opened) {
      result.result = opened.error().outcome;
      result.message = std::move(opened).error().message;
    } else {
      open.emplace(std::move(opened).value());
    }
  }
  if (!open) {
    result.duration_ms = internal::elapsed_ms(*clock, started);
    co_await watcher.stop();
    co_return result;
  }

  if (options.live) options.live->set_surface(open->surface);
  TargetHandles handles{.browser = open->browser ? &*open->browser : nullptr, .guard_proxy = *proxy};
  result = co_await internal::run_script_within(std::move(result), started, open->surface, std::move(handles),
                                                std::move(control), test, options, true, bounds, mask);
  if (options.live) options.live->set_surface(nullptr);
  cdp::timeline_mark("close-run", "begins");
  co_await internal::close_target(*open, result, *clock, started);
  cdp::timeline_mark("close-run", "ends");
  open.reset();
  co_await watcher.stop();
  co_return result;
}

}  // namespace

GuardProxyBinder guard_proxy_binder(asio::any_io_executor executor, proxy::GuardProxyOptions base) {
  return [executor = std::move(executor), base = std::move(base)](
             std::shared_ptr<const proxy::AllowedHosts> hosts) -> Result<std::shared_ptr<proxy::GuardProxy>> {
    auto options = base;
    options.allowed_hosts = std::move(hosts);
    auto bound = bind_guard_proxy(executor, std::move(options));
    if (!bound) return std::move(bound).error();
    return std::shared_ptr<proxy::GuardProxy>(std::move(bound).value());
  };
}

namespace internal {

asio::awaitable<api::RunResult> run_test_within(RunEngine engine, const RunInput& test,
                                                const RunOptions& options, RunBounds bounds) {
  const auto strand = async::task_strand(co_await asio::this_coro::executor);
  std::optional<api::RunResult> ran;
  std::exception_ptr thrown;
  const auto run_id = Uuid::new_v7();
  // Every text of the run is masked with this one mask, a run that throws too: building it for a
  // long secret is costly.
  std::optional<api::SecretMask> mask;
  try {
    mask.emplace(test.secrets);
    auto running = run_on_target(std::move(engine), test, options, bounds, run_id, *mask);
    ran.emplace(co_await async::on_strand(strand, std::move(running)));
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) {
    // A run dropped by its caller ends as the caller asked; any other exception (a step's failed
    // allocation, a library's check) is the run's error, so that it still has a result.
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) std::rethrow_exception(thrown);
    ran.emplace(thrown_run_result(test, options, thrown, run_id, mask ? &*mask : nullptr));
  }
  api::RunResult result = std::move(*ran);
  if (options.live) {
    options.live->set_steps(result.steps, std::nullopt);
    options.live->finish(result.result, result.message);
  }
  co_return result;
}

}  // namespace internal

asio::awaitable<api::RunResult> run_test(RunEngine engine, const RunInput& test, const RunOptions& options) {
  co_return co_await internal::run_test_within(std::move(engine), test, options, internal::RunBounds{});
}

}  // namespace tav::runner::run
