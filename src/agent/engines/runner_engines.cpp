/*
 * Runs the one Chromium browser that browser runs share, hands out the permit for the desktop, and
 * keeps the on-screen note of the desktop worker current. Public awaitables such as
 * `probe_browser_engine` or `close` hop onto `strand_` and run a private `_here` body there, so
 * the plain members need no mutex. What other threads read goes through `publish` into the
 * mutex-guarded record, and the status getters copy it out. A probe takes the browser slot, reuses
 * or launches the browser, publishes the result and returns an engine for `run_test`. The object
 * must be owned by a `shared_ptr`, because queued work keeps it alive through `shared_from_this`.
 */
#include "agent/engines/runner_engines.h"

#include <limits>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/blocking.h"
#include "base/async/notify.h"
#include "base/async/runtime.h"
#include "base/async/timeout.h"
#include "base/process_text.h"
#include "runner/browser/discovery.h"
#include "runner/proxy/guard_proxy.h"

namespace tav::agent::engines {

namespace asio = boost::asio;

namespace {

// "HeadlessChrome/120.0.6099.71" -> "120.0.6099.71".
std::string engines_version_number(std::string_view version) {
  const auto slash = version.find('/');
  // Text without a slash comes back whole, so a bare "120.0.6099.71" is accepted too.
  return std::string(slash == std::string_view::npos ? version : version.substr(slash + 1));
}

bool engines_same_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t index = 0; index < left.size(); ++index) {
    // Only A to Z are folded, independent of the locale; bytes of non-ASCII letters must match
    // exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(left[index]) != lower(right[index])) return false;
  }
  return true;
}

std::optional<std::string> engines_process_environment(std::string_view name) {
  return environment_variable(name);
}

// Builds the status shown before any assessment has run. It works on a copy of the configured
// apps, since the settings stay constant.
wire::DesktopStatus initial_desktop_status(const EnginesSettings& settings, const EnginesSystem& system) {
  std::vector<std::string> apps = settings.desktop_apps;
  for (const auto& [name, profile] : settings.desktop_app_profiles) {
    bool listed = false;
    // The scan includes names appended by earlier rounds, so profiles "Calc" and "calc" yield one
    // entry, and a profile "notepad" adds nothing when "Notepad" is already configured.
    for (const auto& app : apps) listed = listed || engines_same_ignoring_ascii_case(app, name);
    if (!listed) apps.push_back(name);
  }
  wire::DesktopStatus status;
  // An unavailable desktop reports just the reason; the merged app list is dropped and `enabled`
  // keeps its default.
  if (const auto* unavailable = std::get_if<DesktopUnavailable>(&settings.desktop_mode)) {
    status.message = unavailable->reason;
    return status;
  }
  status.enabled = true;
  status.apps = std::move(apps);
  if (const auto* user = std::get_if<UserSession>(&settings.desktop_mode)) {
    status.user = user->user;
    return status;
  }
  // The conditional produces a temporary `std::function`; binding it to a const reference keeps it
  // alive to the end of this function.
  const auto& environment = system.environment ? system.environment : engines_process_environment;
  // USERNAME is the Windows name of the variable and USER the Unix one; with neither set the user
  // is reported as empty text.
  auto user = environment("USERNAME");
  if (!user) user = environment("USER");
  status.user = user.value_or("");
  return status;
}

// The executor itself when it is a strand (the agent strand), else a strand of its own over it.
asio::any_io_executor owning_strand(const asio::any_io_executor& executor) {
  // An executor that already is a strand must be kept: a second strand over it would be a
  // different one, and calls from the first would no longer run in place. Only these two strand
  // types are recognised; another kind gets wrapped.
  if (executor.target<asio::strand<asio::any_io_executor>>() != nullptr ||
      executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr) {
    return executor;
  }
  return asio::make_strand(executor);
}

}  // namespace

DesktopMode desktop_mode_for_service(const std::optional<std::string>& user, bool allow_admin) {
  // The same text is the default of `EnginesSettings::desktop_mode`, so change both together.
  if (!user) return DesktopUnavailable{"desktop_user is not set in agent.toml"};
  return UserSession{*user, allow_admin};
}

BrowserLauncher system_browser_launcher() {
  BrowserLauncher launcher;
  launcher.launch = [](runner::browser::BrowserOptions options) {
    return runner::browser::launch_browser(std::move(options));
  };
  // Running means that the connection is open, not that the process exists: a live process with a
  // closed connection counts as ended and is replaced by the next probe.
  launcher.is_running = [](const runner::browser::BrowserProcess& browser) {
    return browser.connection && !browser.connection->is_closed();
  };
  launcher.browser_found = [](const std::optional<std::filesystem::path>& configured) {
    return runner::browser::find_chromium(configured).has_value();
  };
  return launcher;
}

std::chrono::seconds handoff_pause(std::uint32_t earlier_failures) {
  constexpr std::uint32_t kMaxDoublings = 10;
  constexpr auto kFirstPause = std::chrono::seconds(10);
  constexpr auto kLongestPause = std::chrono::seconds(300);
  // The cap keeps the shift small for any failure count: at most 10 s * 1024 = 10240 s, far from
  // overflow.
  const std::uint32_t doublings = earlier_failures < kMaxDoublings ? earlier_failures : kMaxDoublings;
  // No earlier failure gives 10 s, three give 80 s, and five give 320 s, which the next line cuts
  // to 300 s.
  const auto pause = kFirstPause * (std::int64_t{1} << doublings);
  return pause < kLongestPause ? pause : kLongestPause;
}

time::MonotonicInstant saturating_add(time::MonotonicInstant at, std::chrono::steady_clock::duration by) {
  const auto latest = time::MonotonicInstant::max();
  // Compares against `latest - by` because computing `at + by` first could overflow a signed
  // count, which is undefined. With 5 ticks left before the maximum, adding 5 still fits and
  // adding 6 returns the maximum. A zero or negative `by` skips the check.
  if (by.count() > 0 && at.time_since_epoch().count() > (latest - by).time_since_epoch().count())
    return latest;
  return at + by;
}

std::string desktop_user_text(std::string_view user) {
  return fmt::format(
      "desktop_user {} is an administrator; desktop tests need an account without administrator rights "
      "(allow_admin_desktop_user = true runs them anyway, and the runner then receives no secret values)",
      user);
}

// The initialisers depend on the member order in the class: `strand_` reads `executor_`, and
// `platform_` and `clock_` read the already moved-in `system_`. Reordering the members would read
// them before they are set.
RunnerEngines::RunnerEngines(asio::any_io_executor executor, EnginesSettings settings, EnginesSystem system)
    : executor_(std::move(executor)),
      strand_(owning_strand(executor_)),
      settings_(std::move(settings)),
      system_(std::move(system)),
      platform_(system_.platform ? system_.platform : platform::system_desktop_platform()),
      clock_(system_.clock ? system_.clock : std::make_shared<const time::SystemClock>()) {
  // Written without the mutex, since no other thread can know the object before its constructor
  // ends.
  published_->desktop = initial_desktop_status(settings_, system_);
  published_->browser.concurrency = settings_.concurrency;
}

RunnerEngines::~RunnerEngines() = default;

std::shared_ptr<RunnerEngines> build_engines(asio::any_io_executor executor, EnginesSettings settings,
                                             EnginesSystem system) {
  // Shared ownership is required, not a convenience: `shared_from_this` throws on an object that
  // no `shared_ptr` owns.
  return std::make_shared<RunnerEngines>(std::move(executor), std::move(settings), std::move(system));
}

std::uint64_t RunnerEngines::now_ms() const {
  const auto since_epoch = clock_->now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before the epoch gives 0; the bare cast would wrap a negative count to a huge
  // time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void RunnerEngines::on_strand_now(std::function<void(RunnerEngines&)> task) {
  // The captured `self` keeps the engines alive until a queued task has run, even if the caller
  // drops its last reference meanwhile.
  asio::dispatch(strand_, [self = shared_from_this(), task = std::move(task)] { task(*self); });
}

wire::BrowserStatus RunnerEngines::browser_status() const {
  // The returned copy is made before the lock is released, so a caller sees one whole update and
  // never half of one.
  const std::lock_guard lock(published_->mutex);
  return published_->browser;
}

wire::DesktopStatus RunnerEngines::desktop_status() const {
  const std::lock_guard lock(published_->mutex);
  return published_->desktop;
}

void RunnerEngines::set_drained_note(std::optional<std::string> note) {
  // Only stores the note; the worker hears of it at the next notice refresh, which builds its text
  // from this member.
  on_strand_now([note = std::move(note)](RunnerEngines& self) { self.drain_note_ = note; });
}

bool RunnerEngines::desktop_lists_no_app() const { return no_desktop_apps_error().has_value(); }

std::optional<std::string> RunnerEngines::no_desktop_apps_error() const {
  // Either source is enough, as a profile alone also lists its app. Both are constant after
  // construction, so this may be read from any thread without a lock.
  if (settings_.desktop_apps.empty() && settings_.desktop_app_profiles.empty()) {
    return std::string("desktop_apps of this runner lists no app");
  }
  return std::nullopt;
}

std::optional<std::string> RunnerEngines::live_view_notice() const {
  std::vector<std::string> parts;
  if (live_view_on_desktop_) parts.emplace_back("A live view shows this app");
  if (drain_note_) parts.push_back(*drain_note_);
  // No value means that no note is due, which `notice_here` tells apart from a text when it
  // compares with the last one.
  if (parts.empty()) return std::nullopt;
  // With both parts the text reads "A live view shows this app. " followed by the drain note; a
  // single part gets no separator.
  return fmt::format("{}", fmt::join(parts, ". "));
}

// ---- the desktop permit

namespace {

// On the run's strand: the holder record is the one piece of the desktop's state that runs write.
template <typename Published>
runs::DesktopHold make_desktop_hold(async::Permit permit, std::shared_ptr<Published> published,
                                    wire::RunRef holder) {
  {
    // The caller already owns the permit here, so this cannot overwrite the record of a run that
    // still holds the desktop.
    const std::lock_guard lock(published->mutex);
    published->holder = std::move(holder);
  }
  // The record is cleared while the permit is still ours, so the next holder's record, written only
  // once the permit has passed on, is never cleared by our release.
  return runs::DesktopHold(std::move(permit), [published = std::move(published)] {
    const std::lock_guard lock(published->mutex);
    published->holder.reset();
  });
}

}  // namespace

// Waits its turn for the permit and returns a hold that gives it back. A caller must check for an
// empty hold before it touches the desktop.
asio::awaitable<runs::DesktopHold> RunnerEngines::hold_desktop(wire::RunRef holder) {
  auto permit = co_await desktop_permit_.acquire();
  // Only a cancelled wait ends without the permit: it leaves no trace.
  if (!permit) co_return runs::DesktopHold();
  co_return make_desktop_hold(std::move(permit).value(), published_, std::move(holder));
}

std::optional<runs::DesktopHold> RunnerEngines::try_hold_desktop(wire::RunRef holder) {
  auto permit = desktop_permit_.try_acquire();
  // A busy desktop gives no value at once; the caller is not queued.
  if (!permit) return std::nullopt;
  return make_desktop_hold(std::move(*permit), published_, std::move(holder));
}

// A snapshot for reports, not a test for a free desktop: the record is set just after the permit
// is taken and cleared just before it is returned, so it can be empty while the permit is still
// out.
std::optional<wire::RunRef> RunnerEngines::desktop_holder() const {
  const std::lock_guard lock(published_->mutex);
  return published_->holder;
}

// ---- the shared browser

asio::awaitable<Result<runner::run::BrowserEngine>> RunnerEngines::probe_browser_engine() {
  return async::on_strand(strand_, probe_browser_here());
}

asio::awaitable<Result<runner::run::BrowserEngine>> RunnerEngines::probe_browser_here() {
  // The slot makes simultaneous probes share one launch: the second waits here, then finds
  // `browser_` running and skips to the engine at the end.
  auto slot = co_await browser_slot_.lock();
  if (!slot) co_return make_error("the browser start was cancelled");
  // Lives to the end of the coroutine, so every return below, early or not, frees the slot.
  const async::Permit held = std::move(slot).value();
  if (!browser_ || !system_.browser.is_running(*browser_)) {
    // Moving it out first leaves `browser_` null, so after a failed launch the next probe starts
    // afresh instead of meeting the ended browser again.
    std::unique_ptr<runner::browser::BrowserProcess> ended = std::move(browser_);
    // A browser whose connection has closed is only reaped; there is nobody left to ask to close.
    if (ended && ended->connection && !ended->connection->is_closed()) {
      co_await runner::browser::close_browser(std::move(ended));
    }
    ended.reset();
    runner::browser::BrowserOptions options = settings_.browser;
    // Refused below, where the status keeps the refused browser's product and version.
    options.refuse_too_old = false;
    // A runner running as LocalSystem gives its browser the LocalService account, which may do far
    // less, and with it that account's temporary folder for the profile.
    options.local_service = platform_->is_system_profile();
    auto launched = co_await system_.browser.launch(std::move(options));
    if (!launched) {
      // A failed start of a browser that is present keeps the product and version last reported;
      // they are cleared only when no browser is found.
      const bool found = system_.browser.browser_found(settings_.browser.chromium);
      publish([&](Published& shared) {
        shared.browser.available = false;
        shared.browser.message = launched.error().text();
        if (!found) {
          shared.browser.product.reset();
          shared.browser.version.reset();
        }
      });
      co_return launched.error();
    }
    std::unique_ptr<runner::browser::BrowserProcess> started = std::move(launched).value();
    // Checked before the browser is stored in `browser_`, so no run is ever given a refused one
    // and each later probe launches and checks again.
    if (auto too_old =
            runner::browser::version_too_old(started->product, engines_version_number(started->version))) {
      if (started->connection && !started->connection->is_closed()) {
        co_await runner::browser::close_browser(std::move(started));
      }
      started.reset();
      const std::string refusal = too_old->text();
      publish([&](Published& shared) {
        shared.browser.available = false;
        shared.browser.message = refusal;
        shared.browser.product = too_old->product;
        shared.browser.version = too_old->version;
      });
      co_return Error(refusal);
    }
    browser_ = std::move(started);
    publish([&](Published& shared) {
      shared.browser.available = true;
      shared.browser.product = browser_->product;
      shared.browser.version = engines_version_number(browser_->version);
      // Removes the message of an earlier failed start, which would otherwise stand beside an
      // available browser.
      shared.browser.message.reset();
    });
  }
  // Reached for a reused and for a new browser alike; the guard options are built afresh for each
  // probe from the browser that runs now.
  runner::proxy::GuardProxyOptions guard;
  guard.upstream = settings_.browser.upstream_proxy;
  guard.local_service = browser_->local_service;
  // A pid that is not positive names no process, so the option is then left at its default.
  if (browser_->child.pid() > 0) guard.browser_pid = browser_->child.pid();
  co_return runner::run::BrowserEngine{browser_->connection, browser_->files_dir,
                                       runner::run::guard_proxy_binder(executor_, std::move(guard))};
}

asio::awaitable<void> RunnerEngines::close() { return async::on_strand(strand_, close_here()); }

asio::awaitable<void> RunnerEngines::close_here() {
  std::unique_ptr<runner::browser::BrowserProcess> browser;
  {
    // Waits for a launch in progress, so that its browser is taken and closed too. The inner block
    // frees the slot before the close below, which may take time.
    auto slot = co_await browser_slot_.lock();
    browser = std::move(browser_);
  }
  // Only the availability changes; product, version and message stay as last reported.
  publish([](Published& shared) { shared.browser.available = false; });
  if (browser) co_await runner::browser::close_browser(std::move(browser));
}

// `input` and `options` are held by reference across suspensions, so the caller must keep both
// alive until the result is there.
asio::awaitable<runner::api::RunResult> RunnerEngines::run_test(runner::run::RunEngine engine,
                                                                const runner::run::RunInput& input,
                                                                const runner::run::RunOptions& options) {
  co_return co_await runner::run::run_test(std::move(engine), input, options);
}

runner::run::DesktopEngine RunnerEngines::desktop_engine(
    std::shared_ptr<desktop::client::WorkerClient> worker) const {
  // Uses the upstream proxy of the browser settings for desktop runs too, but sets no browser pid
  // or service account, as no shared browser is involved.
  runner::proxy::GuardProxyOptions guard;
  guard.upstream = settings_.browser.upstream_proxy;
  return runner::run::DesktopEngine{std::move(worker),
                                    runner::run::guard_proxy_binder(executor_, std::move(guard))};
}

// ---- the desktop note

asio::awaitable<void> RunnerEngines::refresh_desktop_notice(std::size_t desktop_views) {
  return async::on_strand(strand_, notice_here(desktop_views));
}

asio::awaitable<void> RunnerEngines::notice_here(std::size_t desktop_views) {
  // Set before waiting for the lock, so a refresh already queued uses the newest flag: if the
  // views end while one waits, its text no longer mentions a live view.
  live_view_on_desktop_ = desktop_views != 0;
  auto gate = co_await notice_lock_.lock();
  if (!gate) co_return;
  const async::Permit held = std::move(gate).value();
  // Built only once the lock is held, so refreshes that pile up send the latest text and the later
  // ones stop at the comparison below.
  std::optional<std::string> text = live_view_notice();
  if (worker_notice_ == text) co_return;
  worker_notice_ = text;
  std::shared_ptr<desktop::client::WorkerClient> worker;
  {
    // The slot is held just to copy the pointer, so a slow answer to the note does not block a
    // worker start. The order is `notice_lock_`, then `worker_slot_`; waiting for them the other
    // way round could deadlock.
    auto slot = co_await worker_slot_.lock();
    if (!slot) co_return;
    if (worker_ && desktop::client::worker_is_running(*worker_)) worker = worker_;
  }
  if (!worker) co_return;
  desktop::protocol::Op notice = desktop::protocol::op::Notice{std::move(text)};
  (void)co_await desktop::client::worker_request_timed(std::move(worker), std::move(notice),
                                                       system_.waits.notice);
}

asio::awaitable<void> RunnerEngines::resend_desktop_notice() {
  // The lambda captures nothing and takes `self` as a parameter on purpose: parameters are moved
  // into the coroutine's frame, while captures would vanish with the temporary lambda before the
  // body runs.
  return async::on_strand(strand_, [](std::shared_ptr<RunnerEngines> self) -> asio::awaitable<void> {
    // Passes the current flag back in, so only a changed text, such as a new drain note, leads to
    // a request.
    co_await self->notice_here(self->live_view_on_desktop_ ? 1 : 0);
  }(shared_from_this()));
}

asio::awaitable<void> RunnerEngines::refresh_live_desktop_note(bool desktop_views) {
  // The count matters only as zero or not zero, so 1 stands for any number of views.
  co_await refresh_desktop_notice(desktop_views ? 1 : 0);
}

asio::awaitable<bool> RunnerEngines::stop_sharing_requested() {
  return async::on_strand(strand_, [](std::shared_ptr<RunnerEngines> self) -> asio::awaitable<bool> {
    // The slot's lock only for the moment of the read: a worker that is being started is not
    // waited for longer than its start takes, and nothing is held across the caller's pause.
    auto slot = co_await self->worker_slot_.lock();
    // A cancelled wait counts as no request, as does having no worker below.
    if (!slot) co_return false;
    co_return self->worker_&& desktop::client::worker_stop_sharing_requested(*self->worker_);
  }(shared_from_this()));
}

}  // namespace tav::agent::engines
