// Starting the desktop worker where the desktop mode says, preparing each new worker before
// anybody uses it (app profiles, app names, screen, cleanup, note), and the console hand-off that a
// worker in the desktop user's session asks for.
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "agent/engines/app_allowlist.h"
#include "agent/engines/runner_engines.h"
#include "base/async/blocking.h"
#include "base/async/runtime.h"
#include "base/log/output.h"
#include "desktop/protocol/answer.h"

namespace tav::agent::engines {

namespace asio = boost::asio;

namespace {

spdlog::logger& launch_log() { return log::logger("tavolin_agent::engines"); }
spdlog::logger& session_log() { return log::logger("tav_desktop::session"); }

// A console hand-off on the blocking pool: tscon blocks until it ends, so it never runs on the
// status-line reader's task nor on the strand.
void console_detach(platform::DesktopPlatform& platform, std::uint32_t session) {
  const Result<void> moved = platform.tscon_to_console(session);
  if (moved) {
    session_log().info("session transferred cleanly to physical console session={}", session);
  } else {
    session_log().warn("console detach failed: {} session={}", moved.error().text(), session);
  }
}

}  // namespace

desktop::client::DetachHook RunnerEngines::console_detach_hook(std::uint32_t session) {
  return [sessions = detach_sessions_, platform = platform_, strand = strand_, session] {
    session_log().info("worker requested console detach; transferring session to console session={}",
                       session);
    // A request while the session's hand-off runs joins it: that hand-off moves the same session,
    // and a worker repeating its line must not start one tscon per line.
    asio::dispatch(strand, [sessions, platform, strand, session] {
      if (!sessions->busy.insert(session).second) {
        session_log().info("a console hand-off of this session is already running session={}", session);
        return;
      }
      async::blocking_pool(strand).post([sessions, platform, strand, session] {
        console_detach(*platform, session);
        asio::post(strand, [sessions, session] { sessions->busy.erase(session); });
      });
    });
  };
}

asio::awaitable<desktop::client::WorkerResult<std::vector<desktop::protocol::App>>> list_worker_apps(
    std::shared_ptr<desktop::client::WorkerClient> worker, std::chrono::steady_clock::duration limit) {
  desktop::protocol::Op request = desktop::protocol::op::Apps{};
  auto answer = co_await desktop::client::worker_request_timed(std::move(worker), std::move(request), limit);
  if (!answer) co_return std::move(answer).error();
  auto apps = desktop::protocol::decode_answer<std::vector<desktop::protocol::App>>(answer.value());
  if (!apps) co_return desktop::client::WorkerError::client("unexpected answer: " + apps.error().text());
  co_return std::move(apps).value();
}

asio::awaitable<Result<std::shared_ptr<desktop::client::WorkerClient>>>
RunnerEngines::launch_desktop_worker() {
  desktop::client::WorkerLimits limits;
  limits.handshake = system_.waits.handshake;
  if (const auto* unavailable = std::get_if<DesktopUnavailable>(&settings_.desktop_mode)) {
    co_return Error(unavailable->reason);
  }
  if (const auto* own = std::get_if<OwnSession>(&settings_.desktop_mode)) {
    auto executable = platform_->current_executable();
    if (!executable) co_return executable.error();
    auto started = co_await desktop::client::start_worker(executable.value(), own->paired, limits);
    if (!started) co_return Error(started.error().text());
    co_return std::move(started).value();
  }
  const auto& mode = std::get<UserSession>(settings_.desktop_mode);
  const auto entry = platform::find_user_session(*platform_, mode.user);
  if (!entry)
    co_return make_error("{} is not logged on; desktop tests need its session (autologon)", mode.user);
  if (entry->connection != platform::SessionConnection::Active) {
    co_return make_error("the session of {} is not active ({})", mode.user,
                         platform::session_connection_name(entry->connection));
  }
  const auto admin = platform_->session_user_is_admin(entry->id);
  if (!admin)
    co_return make_error("checking whether {} is an administrator: {}", mode.user, admin.error().text());
  if (admin.value() && !mode.allow_admin) co_return Error(desktop_user_text(mode.user));
  auto executable = platform_->current_executable();
  if (!executable) co_return executable.error();
  auto started = co_await desktop::client::start_worker_as_user(
      platform_->session_spawner(), executable.value(), entry->id, console_detach_hook(entry->id), limits);
  if (!started) co_return Error(started.error().text());
  co_return std::move(started).value();
}

asio::awaitable<void> RunnerEngines::refresh_desktop_screen(
    std::shared_ptr<desktop::client::WorkerClient> worker) {
  auto now = co_await desktop::client::worker_desktop_now(std::move(worker), system_.waits.state);
  if (!now) co_return;
  publish([&](Published& shared) { shared.desktop.screen = now.value().screen; });
}

asio::awaitable<Result<std::shared_ptr<desktop::client::WorkerClient>>> RunnerEngines::ensure_worker() {
  return async::on_strand(strand_, ensure_worker_here());
}

asio::awaitable<Result<std::shared_ptr<desktop::client::WorkerClient>>> RunnerEngines::ensure_worker_here() {
  auto locked = co_await worker_slot_.lock();
  if (!locked) co_return make_error("the desktop worker start was cancelled");
  // The slot's lock: released on every way out, and always before the re-assessment, which only
  // tries it.
  std::optional<async::Permit> slot(std::move(locked).value());
  if (const auto* mode = std::get_if<UserSession>(&settings_.desktop_mode)) {
    const std::string refusal = desktop_user_text(mode->user);
    if (desktop_status().message == refusal) {
      worker_.reset();
      co_return Error(refusal);
    }
  }
  if (worker_ && desktop::client::worker_is_running(*worker_)) co_return worker_;
  worker_.reset();
  auto launched = co_await launch_desktop_worker();
  if (!launched) {
    worker_failure_ = launched.error().text();
    slot.reset();
    assess_here();
    co_return std::move(launched).error();
  }
  std::shared_ptr<desktop::client::WorkerClient> worker = std::move(launched).value();
  if (!settings_.desktop_app_profiles.empty()) {
    std::map<std::string, desktop::protocol::AppProfile> profiles = settings_.desktop_app_profiles;
    auto registered = co_await desktop::client::worker_set_profiles(worker, std::move(profiles));
    if (!registered)
      launch_log().warn("registering desktop_app_profiles on worker: {}", registered.error().text());
  }
  if (!desktop_apps_allow_all(settings_.desktop_apps)) {
    auto apps = co_await list_worker_apps(worker, system_.waits.apps);
    if (apps) {
      std::vector<std::string> names =
          desktop_app_names(apps.value(), settings_.desktop_apps, settings_.desktop_app_profiles);
      publish([&](Published& shared) { shared.desktop.app_names = std::move(names); });
    }
  }
  launch_log().info("desktop worker started session={} user={}", worker->hello().session,
                    worker->hello().user);
  co_await refresh_desktop_screen(worker);
  co_await clean_after_worker_start(worker);
  if (std::optional<std::string> notice = worker_notice_) {
    desktop::protocol::Op request = desktop::protocol::op::Notice{std::move(notice)};
    (void)co_await desktop::client::worker_request_timed(worker, std::move(request), system_.waits.notice);
  }
  publish([&](Published& shared) {
    shared.desktop.session = worker->hello().session;
    shared.desktop.user = worker->hello().user;
  });
  worker_failure_.reset();
  worker_ = worker;
  slot.reset();
  assess_here();
  co_return worker;
}

asio::awaitable<Result<runner::run::DesktopEngine>> RunnerEngines::ensure_desktop_worker() {
  auto worker = co_await ensure_worker();
  if (!worker) co_return std::move(worker).error();
  co_return desktop_engine(std::move(worker).value());
}

}  // namespace tav::agent::engines
