// The engines' side of a desktop run: the admission of its app, the cleanups before and after it,
// and the upkeep of the desktop between runs.
#include <fmt/format.h>

#include "agent/engines/app_allowlist.h"
#include "agent/engines/runner_engines.h"
#include "agent/runs/run_input.h"
#include "base/async/runtime.h"

namespace tav::agent::engines {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> RunnerEngines::admit_desktop_test(
    const runner::run::DesktopEngine& worker, std::string app) {
  return async::on_strand(strand_, admit_here(worker, std::move(app)));
}

asio::awaitable<Result<std::string>> RunnerEngines::admit_here(runner::run::DesktopEngine worker,
                                                               std::string app) {
  if (desktop_apps_allow_all(settings_.desktop_apps)) co_return app;
  auto apps = co_await list_worker_apps(worker.worker, system_.waits.apps);
  if (!apps) co_return make_error("listing the apps: {}", apps.error().text());
  {
    std::vector<std::string> names =
        desktop_app_names(apps.value(), settings_.desktop_apps, settings_.desktop_app_profiles);
    publish([&](Published& shared) { shared.desktop.app_names = std::move(names); });
  }
  co_return admit_desktop_app(apps.value(), settings_.desktop_apps, settings_.desktop_app_profiles, app);
}

asio::awaitable<Result<std::vector<std::string>>> RunnerEngines::prepare_desktop_for_run() {
  return async::on_strand(strand_, prepare_here());
}

asio::awaitable<Result<std::vector<std::string>>> RunnerEngines::prepare_here() {
  if (!std::holds_alternative<UserSession>(settings_.desktop_mode)) co_return std::vector<std::string>{};
  auto worker = co_await ensure_worker_here();
  if (!worker) co_return std::move(worker).error();
  std::vector<std::string> notes = take_cleanup_notes();
  const std::optional<std::uint64_t> since = sweep_since();
  const std::uint64_t run_start = now_ms();
  CleanupOutcome outcome = co_await cleanup_here(worker.value(), since, /*after_run=*/false);
  if (outcome.unclean) {
    set_unclean_here(outcome.unclean);
    co_return make_error("the desktop is not as a run needs it: {}", *outcome.unclean);
  }
  for (auto& note : outcome.notes) notes.push_back(std::move(note));
  set_unclean_here(std::nullopt);
  sweep_since_ = run_start;
  write_run_marker(worker.value()->hello().session, run_start);
  // On disk before the run begins: a run that the process does not outlive leaves it behind.
  co_await markers_written();
  co_return notes;
}

asio::awaitable<std::vector<std::string>> RunnerEngines::finish_desktop_run() {
  return async::on_strand(strand_, finish_here());
}

asio::awaitable<std::vector<std::string>> RunnerEngines::finish_here() {
  if (!std::holds_alternative<UserSession>(settings_.desktop_mode)) co_return std::vector<std::string>{};
  auto worker = co_await ensure_worker_here();
  if (!worker)
    co_return std::vector<std::string>{fmt::format("no worker to clean up: {}", worker.error().text())};
  // Notes parked by a worker started during or after the run: its cleanup stands for this one.
  if (std::vector<std::string> parked = take_cleanup_notes(); !parked.empty()) co_return parked;
  const std::optional<std::uint64_t> since = sweep_since();
  CleanupOutcome outcome = co_await cleanup_here(worker.value(), since, /*after_run=*/true);
  if (outcome.unclean) {
    outcome.notes.push_back(fmt::format(
        "not clean: {}; the desktop takes no test until a cleanup gets it clean (tried again every minute)",
        *outcome.unclean));
  }
  set_unclean_here(outcome.unclean);
  co_return outcome.notes;
}

asio::awaitable<void> RunnerEngines::retry_unclean_cleanup() {
  if (!std::holds_alternative<UserSession>(settings_.desktop_mode) || !desktop_unclean_reason()) co_return;
  // Held for the whole retry, without a holder record; released on every way out.
  std::optional<async::Permit> permit = desktop_permit_.try_acquire();
  if (!permit) co_return;
  auto worker = co_await ensure_worker_here();
  if (!worker || !desktop_unclean_reason()) co_return;
  const std::optional<std::uint64_t> since = sweep_since();
  CleanupOutcome outcome = co_await cleanup_here(worker.value(), since, /*after_run=*/true);
  set_unclean_here(outcome.unclean);
}

asio::awaitable<std::optional<std::string>> RunnerEngines::checkin_desktop_upkeep() {
  return async::on_strand(strand_, checkin_upkeep_here());
}

asio::awaitable<std::optional<std::string>> RunnerEngines::checkin_upkeep_here() {
  if (std::holds_alternative<DesktopUnavailable>(settings_.desktop_mode)) co_return std::nullopt;
  co_await hand_off_here();
  std::optional<std::string> failure;
  const wire::DesktopStatus status = desktop_status();
  const bool worker_wanted =
      status.state &&
      (*status.state == wire::SessionState::Active || *status.state == wire::SessionState::SecureDesktop ||
       *status.state == wire::SessionState::Paused || *status.state == wire::SessionState::Failed);
  if (status.enabled && worker_wanted) {
    auto worker = co_await ensure_worker_here();
    if (!worker) failure = worker.error().text();
  }
  co_await retry_unclean_cleanup();
  if (std::optional<async::Permit> permit = desktop_permit_.try_acquire()) {
    std::shared_ptr<desktop::client::WorkerClient> worker;
    {
      auto slot = co_await worker_slot_.lock();
      if (slot && worker_ && desktop::client::worker_is_running(*worker_)) worker = worker_;
    }
    if (worker) co_await refresh_desktop_screen(std::move(worker));
  }
  co_await hand_off_here();
  co_return failure;
}

asio::awaitable<void> RunnerEngines::desktop_upkeep() { return async::on_strand(strand_, upkeep_here()); }

asio::awaitable<void> RunnerEngines::upkeep_here() {
  if (std::holds_alternative<DesktopUnavailable>(settings_.desktop_mode)) co_return;
  co_await hand_off_here();
  constexpr auto kRetryEvery = std::chrono::minutes(1);
  const auto now = clock_->monotonic_now();
  if (last_retry_ && now - *last_retry_ < kRetryEvery) co_return;
  last_retry_ = now;
  co_await retry_unclean_cleanup();
}

}  // namespace tav::agent::engines
