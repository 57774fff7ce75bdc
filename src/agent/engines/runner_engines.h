// The engines that every kind of run shares: the runner's one Chromium browser and the desktop of
// the desktop user, with the status records the check-in reports, the one-run-at-a-time desktop
// permit and its holder, the slot of the running desktop worker, the desktop readiness and the
// console hand-off, the desktop cleanup before and after runs with its two marker files, and the
// app allowlist.
//
// Built once per process (`build_engines`), shared by reference counting, never rebuilt.
//
// Locks: every std::mutex guards one member, is held only for a copy or an update and never across
// a wait; the one nesting is the desktop status before the holder slot. The browser slot and the
// worker slot are FIFO coroutine mutexes held across a start (a launch, a worker's bring-up); a
// hold of either is a `Permit` released on every path, cancellation included. The desktop permit is
// a one-permit FIFO semaphore; a `DesktopHold` clears the holder slot before it gives the permit
// back.
//
// Waits: the worker's greeting 20 s, its app list 60 s, its screen and its note 5 s each, a
// cleanup 15 s (`EngineWaits`; tests shorten them). The console move blocks the caller's thread
// for as long as tscon.exe runs (bounded by the platform) and half a second after a success.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/runs/engines.h"
#include "base/async/mutex.h"
#include "base/async/semaphore.h"
#include "base/time/clock.h"
#include "desktop/client/worker_client.h"
#include "desktop/protocol/app_profile.h"
#include "desktop/protocol/elements.h"
#include "platform/desktop_platform.h"
#include "runner/browser/launch.h"

namespace tav::agent {

using namespace std::chrono_literals;

// Which desktop a runner drives.
struct DesktopUnavailable {
  std::string reason;  // every desktop use fails with it
};
struct OwnSession {
  bool paired = false;  // the worker gets "--paired"
};
struct UserSession {
  std::string user;  // as configured
  bool allow_admin = false;
};
using DesktopMode = std::variant<DesktopUnavailable, OwnSession, UserSession>;

// The runner service's mode: `UserSession` for the configured user, else unavailable with
// "desktop_user is not set in agent.toml".
DesktopMode desktop_mode_for_service(const std::optional<std::string>& user, bool allow_admin);

// The waits of the desktop worker's requests made by the engines.
struct EngineWaits {
  std::chrono::steady_clock::duration handshake = 20s;
  std::chrono::steady_clock::duration apps = 60s;
  std::chrono::steady_clock::duration state = 5s;
  std::chrono::steady_clock::duration notice = 5s;
  std::chrono::steady_clock::duration clean = 15s;
};

// How the engines start a browser and tell whether it still runs; tests script both.
struct BrowserLauncher {
  std::function<boost::asio::awaitable<Result<std::unique_ptr<runner::browser::BrowserProcess>>>(
      runner::browser::BrowserOptions)>
      launch;
  std::function<bool(const runner::browser::BrowserProcess&)> is_running;
  std::function<bool(const std::optional<std::filesystem::path>&)> browser_found;
};
BrowserLauncher system_browser_launcher();

struct EnginesSettings {
  runner::browser::BrowserOptions browser;
  std::uint32_t concurrency = 2;
  DesktopMode desktop_mode = DesktopUnavailable{"desktop_user is not set in agent.toml"};
  std::vector<std::string> desktop_apps;
  std::map<std::string, desktop::AppProfile> desktop_app_profiles;
  bool auto_reconnect = false;
};

// What the engines use of the system; the defaults are this system's.
struct EnginesSystem {
  std::shared_ptr<platform::DesktopPlatform> platform;
  std::shared_ptr<const time::Clock> clock;
  EngineWaits waits;
  BrowserLauncher browser = system_browser_launcher();
  // The blocking pause after a successful console hand-off.
  std::function<void(std::chrono::milliseconds)> pause;
  // The process environment (USERNAME, USER) for the own-session user.
  std::function<std::optional<std::string>(std::string_view)> environment;
};

// The automatic console hand-off's pacing.
struct HandoffBackoff {
  std::optional<time::MonotonicInstant> next_at;
  std::uint32_t failures = 0;
};

// The pause after a console hand-off that failed `earlier_failures` times in a row before:
// 10 s doubled once per earlier failure, at most ten doublings, never more than 300 s.
std::chrono::seconds handoff_pause(std::uint32_t earlier_failures);
// `at + by`, or the latest instant the clock can hold when the sum would not fit.
time::MonotonicInstant saturating_add(time::MonotonicInstant at, std::chrono::steady_clock::duration by);

// What one desktop cleanup did and whether the desktop came out clean.
struct CleanupOutcome {
  std::vector<std::string> notes;
  std::optional<std::string> unclean;  // the problems joined with "; "
};

// The administrator refusal for `user`.
std::string desktop_user_text(std::string_view user);

// The service control handler's request for a console hand-off (process-wide); taken by the next
// `hand_session_to_console`, in one exchange, so that a request is seen exactly once.
void request_console_handoff_now();
bool take_console_handoff_request();

class RunnerEngines final : public Engines, public std::enable_shared_from_this<RunnerEngines> {
 public:
  RunnerEngines(boost::asio::any_io_executor executor, EnginesSettings settings, EnginesSystem system);
  ~RunnerEngines() override;

  // ---- the Engines interface
  boost::asio::awaitable<Result<runner::run::BrowserEngine>> probe_browser_engine() override;
  boost::asio::awaitable<runner::api::RunResult> run_test(runner::run::RunEngine engine,
                                                          const runner::run::RunInput& input,
                                                          const runner::run::RunOptions& options) override;
  BrowserStatus browser_status() const override;
  DesktopStatus desktop_status() const override;
  void set_drained_note(std::optional<std::string> note) override;
  bool desktop_lists_no_app() const override;
  boost::asio::awaitable<DesktopHold> hold_desktop(RunRef holder) override;
  std::optional<DesktopHold> try_hold_desktop(RunRef holder) override;
  std::optional<RunRef> desktop_holder() const override;
  boost::asio::awaitable<Result<runner::run::DesktopEngine>> ensure_desktop_worker() override;
  boost::asio::awaitable<Result<std::string>> admit_desktop_test(const runner::run::DesktopEngine& worker,
                                                                 std::string app) override;
  boost::asio::awaitable<Result<std::vector<std::string>>> prepare_desktop_for_run() override;
  boost::asio::awaitable<std::vector<std::string>> finish_desktop_run() override;
  boost::asio::awaitable<void> desktop_upkeep() override;
  boost::asio::awaitable<void> refresh_live_desktop_note(bool desktop_views) override;
  boost::asio::awaitable<bool> stop_sharing_requested() override;
  boost::asio::awaitable<std::optional<std::string>> checkin_desktop_upkeep() override;
  void reassess_desktop() override { desktop_unusable_reason(); }
  std::optional<std::string> desktop_admin_note() const override;
  boost::asio::awaitable<void> resend_desktop_notice() override;

  // ---- status and notes
  std::optional<std::string> no_desktop_apps_error() const;
  std::optional<std::string> live_view_notice() const;
  // Sets the live-view flag from the number of live views of the desktop and sends the worker the
  // new note when it changed.
  boost::asio::awaitable<void> refresh_desktop_notice(std::size_t desktop_views);
  const DesktopMode& desktop_mode() const { return settings_.desktop_mode; }

  // ---- the worker
  boost::asio::awaitable<Result<std::shared_ptr<desktop::WorkerClient>>> ensure_worker();
  boost::asio::awaitable<Result<std::shared_ptr<desktop::WorkerClient>>> launch_desktop_worker();
  boost::asio::awaitable<void> refresh_desktop_screen(std::shared_ptr<desktop::WorkerClient> worker);
  // The detach hook of a worker in `session`: at most one console hand-off per session at a time.
  desktop::DetachHook console_detach_hook(std::uint32_t session);

  // ---- readiness and the console
  void desktop_unusable_reason();
  std::optional<SessionState> refresh_desktop_state();
  void hand_session_to_console();
  HandoffBackoff handoff_backoff() const;

  // ---- cleanup state and markers
  void recover_desktop_markers(const std::filesystem::path& state_dir, std::vector<std::string> spare);
  std::optional<std::string> desktop_unclean_reason() const;
  void write_run_marker(std::uint32_t session, std::uint64_t since_ms);
  void set_locked_marker(std::optional<std::uint32_t> session);
  std::optional<std::uint64_t> sweep_since() const;
  bool session_was_locked() const { return session_was_locked_.load(); }

  // ---- cleanup runs
  boost::asio::awaitable<CleanupOutcome> run_desktop_cleanup(std::shared_ptr<desktop::WorkerClient> worker,
                                                             std::optional<std::uint64_t> since_ms,
                                                             bool after_run);
  boost::asio::awaitable<void> clean_after_worker_start(std::shared_ptr<desktop::WorkerClient> worker);
  void set_desktop_unclean(std::optional<std::string> reason);
  boost::asio::awaitable<void> retry_unclean_cleanup();

  // Closes the shared browser (runs still using it fail). For the end of the process.
  boost::asio::awaitable<void> close();

 private:
  // The sessions whose console hand-off runs now: a worker that writes its detach line many times
  // (or several workers of one session) starts at most one tscon at a time.
  struct DetachSessions {
    std::mutex mutex;
    std::set<std::uint32_t> busy;
  };

  std::vector<std::string> take_cleanup_notes();
  runner::run::DesktopEngine desktop_engine(std::shared_ptr<desktop::WorkerClient> worker) const;
  std::uint64_t now_ms() const;

  const boost::asio::any_io_executor executor_;
  const EnginesSettings settings_;
  const EnginesSystem system_;
  const std::shared_ptr<platform::DesktopPlatform> platform_;
  const std::shared_ptr<const time::Clock> clock_;

  async::Semaphore desktop_permit_{1};
  std::shared_ptr<std::mutex> holder_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::optional<RunRef>> holder_ = std::make_shared<std::optional<RunRef>>();

  async::Mutex browser_slot_;                                 // held across a browser launch
  std::unique_ptr<runner::browser::BrowserProcess> browser_;  // guarded by `browser_slot_`
  mutable std::mutex browser_status_mutex_;
  BrowserStatus browser_status_;

  async::Mutex worker_slot_;                       // held across a worker's bring-up
  std::shared_ptr<desktop::WorkerClient> worker_;  // guarded by `worker_slot_`
  mutable std::mutex status_mutex_;
  DesktopStatus desktop_status_;
  mutable std::mutex failure_mutex_;
  std::optional<std::string> worker_failure_;
  async::Mutex notice_lock_;  // one notice refresh at a time
  mutable std::mutex notice_mutex_;
  std::optional<std::string> worker_notice_;  // the note last given to a worker
  mutable std::mutex drain_mutex_;
  std::optional<std::string> drain_note_;
  mutable std::mutex backoff_mutex_;
  HandoffBackoff backoff_;
  std::shared_ptr<DetachSessions> detach_sessions_;

  mutable std::mutex unclean_mutex_;
  std::optional<std::string> unclean_reason_;
  mutable std::mutex notes_mutex_;
  std::optional<std::vector<std::string>> cleanup_notes_;
  mutable std::mutex spare_mutex_;
  std::vector<std::string> cleanup_spare_;
  mutable std::mutex sweep_mutex_;
  std::optional<std::uint64_t> sweep_since_;
  mutable std::mutex marker_mutex_;  // the two marker paths
  std::optional<std::filesystem::path> run_marker_path_;
  std::optional<std::filesystem::path> locked_marker_path_;
  std::mutex upkeep_mutex_;
  std::optional<time::MonotonicInstant> last_retry_;

  std::atomic<bool> session_was_locked_{false};
  std::atomic<bool> live_view_on_desktop_{false};
};

std::shared_ptr<RunnerEngines> build_engines(boost::asio::any_io_executor executor, EnginesSettings settings,
                                             EnginesSystem system = {});

// The worker's apps (request `apps` within `limit`): "unexpected answer: …" when the answer is not
// a list of apps; the worker client's failures unchanged (a time-out ends the worker).
boost::asio::awaitable<desktop::WorkerResult<std::vector<desktop::App>>> list_worker_apps(
    std::shared_ptr<desktop::WorkerClient> worker, std::chrono::steady_clock::duration limit = 60s);

}  // namespace tav::agent
