// The engines that every kind of run shares: the runner's one Chromium browser and the desktop of
// the desktop user, with the status records the check-in reports, the one-run-at-a-time desktop
// permit and its holder, the slot of the running desktop worker, the desktop readiness and the
// console hand-off, the desktop cleanup before and after runs with its two marker files, and the
// app allowlist.
//
// Built once per process (`build_engines`), shared by reference counting, never rebuilt.
//
// Ownership: the engines' state belongs to one strand, the executor they are built with when that
// is a strand (the agent strand of the service), else a strand of their own over it. Every
// awaitable entry runs its body there (`async::on_strand`, in place for a caller already on it), and
// the synchronous entries of other threads (the drained note, a re-assessment, a worker's detach
// line) are dispatched onto it. Runs keep their own strands: `run_test` and the desktop permit stay
// on the caller's. What a run or the check-in reads from its own strand without waiting is the one
// shared record, `Published` (the browser status, the desktop status and the desktop's holder),
// behind its one mutex, held only for a copy or an update. The browser slot and the worker slot are
// FIFO coroutine mutexes held across a start (a launch, a worker's bring-up), since the strand is
// let go at every suspension; a hold of either is a `Permit` released on every path, cancellation
// included. The desktop permit is a one-permit FIFO semaphore; a `DesktopHold` clears the holder
// record before it gives the permit back.
//
// Disk and blocking work: the marker files are read, written and removed on the blocking pool, one
// operation after another in the order the strand asked for them; the console hand-off (tscon.exe)
// runs there too, and the pause after it sleeps on the injected clock.
//
// Waits: the worker's greeting 20 s, its app list 60 s, its screen and its note 5 s each, a
// cleanup 15 s (`EngineWaits`; tests shorten them).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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

namespace tav::agent::engines {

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
  std::map<std::string, desktop::protocol::AppProfile> desktop_app_profiles;
  bool auto_reconnect = false;
};

// What the engines use of the system; the defaults are this system's.
struct EnginesSystem {
  std::shared_ptr<platform::DesktopPlatform> platform;
  std::shared_ptr<const time::Clock> clock;
  EngineWaits waits;
  BrowserLauncher browser = system_browser_launcher();
  // The pause after a successful console hand-off; none: a sleep on `clock`.
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> pause;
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

class RunnerEngines final : public runs::Engines, public std::enable_shared_from_this<RunnerEngines> {
 public:
  RunnerEngines(boost::asio::any_io_executor executor, EnginesSettings settings, EnginesSystem system);
  ~RunnerEngines() override;

  // ---- the Engines interface
  boost::asio::awaitable<Result<runner::run::BrowserEngine>> probe_browser_engine() override;
  boost::asio::awaitable<runner::api::RunResult> run_test(runner::run::RunEngine engine,
                                                          const runner::run::RunInput& input,
                                                          const runner::run::RunOptions& options) override;
  wire::BrowserStatus browser_status() const override;
  wire::DesktopStatus desktop_status() const override;
  void set_drained_note(std::optional<std::string> note) override;
  bool desktop_lists_no_app() const override;
  boost::asio::awaitable<runs::DesktopHold> hold_desktop(wire::RunRef holder) override;
  std::optional<runs::DesktopHold> try_hold_desktop(wire::RunRef holder) override;
  std::optional<wire::RunRef> desktop_holder() const override;
  boost::asio::awaitable<Result<runner::run::DesktopEngine>> ensure_desktop_worker() override;
  boost::asio::awaitable<Result<std::string>> admit_desktop_test(const runner::run::DesktopEngine& worker,
                                                                 std::string app) override;
  boost::asio::awaitable<Result<std::vector<std::string>>> prepare_desktop_for_run() override;
  boost::asio::awaitable<std::vector<std::string>> finish_desktop_run() override;
  boost::asio::awaitable<void> desktop_upkeep() override;
  boost::asio::awaitable<void> refresh_live_desktop_note(bool desktop_views) override;
  boost::asio::awaitable<bool> stop_sharing_requested() override;
  boost::asio::awaitable<std::optional<std::string>> checkin_desktop_upkeep() override;
  void reassess_desktop() override;
  std::optional<std::string> desktop_admin_note() const override;
  boost::asio::awaitable<void> resend_desktop_notice() override;

  // ---- status and notes (read on the strand, or once nothing of the engines runs)
  std::optional<std::string> no_desktop_apps_error() const;
  std::optional<std::string> live_view_notice() const;
  // Sets the live-view flag from the number of live views of the desktop and sends the worker the
  // new note when it changed.
  boost::asio::awaitable<void> refresh_desktop_notice(std::size_t desktop_views);
  const DesktopMode& desktop_mode() const { return settings_.desktop_mode; }

  // ---- the worker
  boost::asio::awaitable<Result<std::shared_ptr<desktop::client::WorkerClient>>> ensure_worker();
  // Starts a worker where the desktop mode says; touches no state of the engines.
  boost::asio::awaitable<Result<std::shared_ptr<desktop::client::WorkerClient>>> launch_desktop_worker();
  boost::asio::awaitable<void> refresh_desktop_screen(std::shared_ptr<desktop::client::WorkerClient> worker);
  // The detach hook of a worker in `session`: at most one console hand-off per session at a time.
  desktop::client::DetachHook console_detach_hook(std::uint32_t session);

  // ---- readiness and the console
  // Assesses the desktop again; its status holds the verdict once this returns.
  boost::asio::awaitable<void> assess_desktop();
  boost::asio::awaitable<std::optional<wire::SessionState>> refresh_desktop_state();
  boost::asio::awaitable<void> hand_session_to_console();
  HandoffBackoff handoff_backoff() const { return backoff_; }

  // ---- cleanup state and markers
  // Reads the markers of `state_dir` (on the blocking pool) and keeps their paths; for the start of
  // the service, with the cleanup's spare list.
  boost::asio::awaitable<void> recover_desktop_markers(std::filesystem::path state_dir,
                                                       std::vector<std::string> spare);
  std::optional<std::string> desktop_unclean_reason() const { return unclean_reason_; }
  std::optional<std::uint64_t> sweep_since() const { return sweep_since_; }
  bool session_was_locked() const { return session_was_locked_; }
  // Returns once the marker writes and removals asked for so far are on disk.
  boost::asio::awaitable<void> markers_written();

  // ---- cleanup runs
  boost::asio::awaitable<CleanupOutcome> run_desktop_cleanup(
      std::shared_ptr<desktop::client::WorkerClient> worker, std::optional<std::uint64_t> since_ms,
      bool after_run);
  boost::asio::awaitable<void> set_desktop_unclean(std::optional<std::string> reason);

  // Closes the shared browser (runs still using it fail). For the end of the process.
  boost::asio::awaitable<void> close();

 private:
  // What runs and the check-in read from their own strands: the one state of the engines that is
  // shared rather than the strand's. The holder is written by a hold and its release on the run's
  // strand; the statuses by the strand. Held by pointer: a hold may outlive the engines.
  struct Published {
    std::mutex mutex;  // held for a copy or an update only
    wire::BrowserStatus browser;
    wire::DesktopStatus desktop;
    std::optional<wire::RunRef> holder;
  };
  // The sessions whose console hand-off runs now (a worker that writes its detach line many times,
  // or several workers of one session, start at most one tscon at a time); touched on the strand.
  struct DetachSessions {
    std::set<std::uint32_t> busy;
  };
  // The marker operations in the order the strand asked for them, run one at a time on the
  // blocking pool; touched on the strand.
  struct MarkerQueue {
    std::deque<std::function<void()>> waiting;
    bool running = false;
  };

  template <typename Update>
  void publish(Update update) {
    const std::lock_guard lock(published_->mutex);
    update(*published_);
  }

  // The bodies of the entries above, on the strand.
  boost::asio::awaitable<Result<runner::run::BrowserEngine>> probe_browser_here();
  boost::asio::awaitable<Result<std::shared_ptr<desktop::client::WorkerClient>>> ensure_worker_here();
  boost::asio::awaitable<Result<std::string>> admit_here(runner::run::DesktopEngine worker, std::string app);
  boost::asio::awaitable<Result<std::vector<std::string>>> prepare_here();
  boost::asio::awaitable<std::vector<std::string>> finish_here();
  boost::asio::awaitable<std::optional<std::string>> checkin_upkeep_here();
  boost::asio::awaitable<void> upkeep_here();
  boost::asio::awaitable<void> notice_here(std::size_t desktop_views);
  boost::asio::awaitable<void> hand_off_here();
  boost::asio::awaitable<void> recover_here(std::filesystem::path state_dir, std::vector<std::string> spare);
  boost::asio::awaitable<CleanupOutcome> cleanup_here(std::shared_ptr<desktop::client::WorkerClient> worker,
                                                      std::optional<std::uint64_t> since_ms, bool after_run);
  boost::asio::awaitable<void> clean_after_worker_start(
      std::shared_ptr<desktop::client::WorkerClient> worker);
  boost::asio::awaitable<void> retry_unclean_cleanup();
  boost::asio::awaitable<void> close_here();

  // The assessment itself and the unclean record; on the strand, never suspending.
  void assess_here();
  void set_unclean_here(std::optional<std::string> reason);
  // Runs `task` on the strand: at once when the caller is there, else queued.
  void on_strand_now(std::function<void(RunnerEngines&)> task);

  // ---- the markers (on the strand; the disk work queued for the blocking pool)
  void write_run_marker(std::uint32_t session, std::uint64_t since_ms);
  void set_locked_marker(std::optional<std::uint32_t> session);
  void queue_marker_work(std::function<void()> work);
  static void run_next_marker_work(boost::asio::any_io_executor strand, std::shared_ptr<MarkerQueue> markers);

  std::vector<std::string> take_cleanup_notes();
  runner::run::DesktopEngine desktop_engine(std::shared_ptr<desktop::client::WorkerClient> worker) const;
  std::uint64_t now_ms() const;

  const boost::asio::any_io_executor executor_;
  const boost::asio::any_io_executor strand_;
  const EnginesSettings settings_;
  const EnginesSystem system_;
  const std::shared_ptr<platform::DesktopPlatform> platform_;
  const std::shared_ptr<const time::Clock> clock_;

  async::Semaphore desktop_permit_{1};
  const std::shared_ptr<Published> published_ = std::make_shared<Published>();

  // ---- the strand's own: plain members, touched on `strand_` only
  async::Mutex browser_slot_;                                 // held across a browser launch
  std::unique_ptr<runner::browser::BrowserProcess> browser_;  // under `browser_slot_`
  async::Mutex worker_slot_;                                  // held across a worker's bring-up
  std::shared_ptr<desktop::client::WorkerClient> worker_;     // under `worker_slot_`
  std::optional<std::string> worker_failure_;
  async::Mutex notice_lock_;                  // one notice refresh at a time
  std::optional<std::string> worker_notice_;  // the note last given to a worker
  std::optional<std::string> drain_note_;
  HandoffBackoff backoff_;
  const std::shared_ptr<DetachSessions> detach_sessions_ = std::make_shared<DetachSessions>();

  std::optional<std::string> unclean_reason_;
  std::optional<std::vector<std::string>> cleanup_notes_;
  std::vector<std::string> cleanup_spare_;
  std::optional<std::uint64_t> sweep_since_;
  std::optional<std::filesystem::path> run_marker_path_;
  std::optional<std::filesystem::path> locked_marker_path_;
  const std::shared_ptr<MarkerQueue> markers_ = std::make_shared<MarkerQueue>();
  std::optional<time::MonotonicInstant> last_retry_;

  bool session_was_locked_ = false;
  bool live_view_on_desktop_ = false;
};

std::shared_ptr<RunnerEngines> build_engines(boost::asio::any_io_executor executor, EnginesSettings settings,
                                             EnginesSystem system = {});

// The worker's apps (request `apps` within `limit`): "unexpected answer: …" when the answer is not
// a list of apps; the worker client's failures unchanged (a time-out ends the worker).
boost::asio::awaitable<desktop::client::WorkerResult<std::vector<desktop::protocol::App>>> list_worker_apps(
    std::shared_ptr<desktop::client::WorkerClient> worker, std::chrono::steady_clock::duration limit = 60s);

}  // namespace tav::agent::engines
