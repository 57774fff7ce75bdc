// Starting the desktop worker where the desktop mode says, preparing each new worker before
// anybody uses it (app profiles, app names, screen, cleanup, note), and the console hand-off that a
// worker in the desktop user's session asks for.
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "agent/engines/app_allowlist.h"
#include "agent/engines/runner_engines.h"
#include "base/log/output.h"
#include "desktop/protocol/answer.h"

namespace tav::agent {

namespace asio = boost::asio;

namespace {

spdlog::logger& launch_log() { return log::logger("tavolin_agent::engines"); }
spdlog::logger& session_log() { return log::logger("tav_desktop::session"); }

// The body of a console hand-off's own thread: tscon blocks until it ends, so it never runs on the
// status-line reader's task.
void console_detach_thread(platform::DesktopPlatform& platform, std::uint32_t session) {
  const Result<void> moved = platform.tscon_to_console(session);
  if (moved) {
    session_log().info("session transferred cleanly to physical console session={}", session);
  } else {
    session_log().warn("console detach failed: {} session={}", moved.error().text(), session);
  }
}

}  // namespace

desktop::DetachHook RunnerEngines::console_detach_hook(std::uint32_t session) {
  return [sessions = detach_sessions_, platform = platform_, session] {
    session_log().info("worker requested console detach; transferring session to console session={}",
                       session);
    // A request while the session's hand-off runs joins it: that hand-off moves the same session,
    // and a worker repeating its line must not start one tscon per line.
    {
      const std::lock_guard lock(sessions->mutex);
      if (!sessions->busy.insert(session).second) {
        session_log().info("a console hand-off of this session is already running session={}", session);
        return;
      }
    }
    const auto hand_off = [sessions, platform, session] {
      console_detach_thread(*platform, session);
      const std::lock_guard lock(sessions->mutex);
      sessions->busy.erase(session);
    };
    try {
      std::thread(hand_off).detach();
    } catch (const std::system_error& error) {
      session_log().warn("console detach failed: {} session={}", error.what(), session);
      const std::lock_guard lock(sessions->mutex);
      sessions->busy.erase(session);
    }
  };
}

asio::awaitable<desktop::WorkerResult<std::vector<desktop::App>>> list_worker_apps(
    std::shared_ptr<desktop::WorkerClient> worker, std::chrono::steady_clock::duration limit) {
  desktop::Op request = desktop::op::Apps{};
  auto answer = co_await desktop::worker_request_timed(std::move(worker), std::move(request), limit);
  if (!answer) co_return std::move(answer).error();
  auto apps = desktop::decode_answer<std::vector<desktop::App>>(answer.value());
  if (!apps) co_return desktop::WorkerError::client("unexpected answer: " + apps.error().text());
  co_return std::move(apps).value();
}

asio::awaitable<Result<std::shared_ptr<desktop::WorkerClient>>> RunnerEngines::launch_desktop_worker() {
  desktop::WorkerLimits limits;
  limits.handshake = system_.waits.handshake;
  if (const auto* unavailable = std::get_if<DesktopUnavailable>(&settings_.desktop_mode)) {
    co_return Error(unavailable->reason);
  }
  if (const auto* own = std::get_if<OwnSession>(&settings_.desktop_mode)) {
    auto executable = platform_->current_executable();
    if (!executable) co_return executable.error();
    auto started = co_await desktop::start_worker(executable.value(), own->paired, limits);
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
  auto started = co_await desktop::start_worker_as_user(platform_->session_spawner(), executable.value(),
                                                        entry->id, console_detach_hook(entry->id), limits);
  if (!started) co_return Error(started.error().text());
  co_return std::move(started).value();
}

asio::awaitable<void> RunnerEngines::refresh_desktop_screen(std::shared_ptr<desktop::WorkerClient> worker) {
  desktop::Op request = desktop::op::State{};
  auto answer =
      co_await desktop::worker_request_timed(std::move(worker), std::move(request), system_.waits.state);
  if (!answer) co_return;
  auto now = desktop::decode_answer<desktop::DesktopNow>(answer.value());
  if (!now) co_return;
  const std::lock_guard lock(status_mutex_);
  desktop_status_.screen = now.value().screen;
}

asio::awaitable<Result<std::shared_ptr<desktop::WorkerClient>>> RunnerEngines::ensure_worker() {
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
  if (worker_ && desktop::worker_is_running(*worker_)) co_return worker_;
  worker_.reset();
  auto launched = co_await launch_desktop_worker();
  if (!launched) {
    {
      const std::lock_guard lock(failure_mutex_);
      worker_failure_ = launched.error().text();
    }
    slot.reset();
    desktop_unusable_reason();
    co_return std::move(launched).error();
  }
  std::shared_ptr<desktop::WorkerClient> worker = std::move(launched).value();
  if (!settings_.desktop_app_profiles.empty()) {
    std::map<std::string, desktop::AppProfile> profiles = settings_.desktop_app_profiles;
    auto registered = co_await desktop::worker_set_profiles(worker, std::move(profiles));
    if (!registered)
      launch_log().warn("registering desktop_app_profiles on worker: {}", registered.error().text());
  }
  if (!desktop_apps_allow_all(settings_.desktop_apps)) {
    auto apps = co_await list_worker_apps(worker, system_.waits.apps);
    if (apps) {
      std::vector<std::string> names =
          desktop_app_names(apps.value(), settings_.desktop_apps, settings_.desktop_app_profiles);
      const std::lock_guard lock(status_mutex_);
      desktop_status_.app_names = std::move(names);
    }
  }
  launch_log().info("desktop worker started session={} user={}", worker->hello().session,
                    worker->hello().user);
  co_await refresh_desktop_screen(worker);
  co_await clean_after_worker_start(worker);
  std::optional<std::string> notice;
  {
    const std::lock_guard lock(notice_mutex_);
    notice = worker_notice_;
  }
  if (notice) {
    desktop::Op request = desktop::op::Notice{std::move(notice)};
    (void)co_await desktop::worker_request_timed(worker, std::move(request), system_.waits.notice);
  }
  {
    const std::lock_guard lock(status_mutex_);
    desktop_status_.session = worker->hello().session;
    desktop_status_.user = worker->hello().user;
  }
  {
    const std::lock_guard lock(failure_mutex_);
    worker_failure_.reset();
  }
  worker_ = worker;
  slot.reset();
  desktop_unusable_reason();
  co_return worker;
}

asio::awaitable<Result<runner::run::DesktopEngine>> RunnerEngines::ensure_desktop_worker() {
  auto worker = co_await ensure_worker();
  if (!worker) co_return std::move(worker).error();
  co_return desktop_engine(std::move(worker).value());
}

}  // namespace tav::agent
