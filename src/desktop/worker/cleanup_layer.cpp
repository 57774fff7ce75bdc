/*
 * Binds the cleanup and job functions to the adapter's platform services and its `state_`. Each
 * call builds its own service bundle, whose reporting lambda holds `this`, so a bundle must not
 * outlive the adapter. Starting, adopting and ending an app all pass through the same job bundle.
 */
#include "desktop/cleanup/clean_desktop.h"
#include "desktop/cleanup/keyboard_state.h"
#include "desktop/worker/layer_adapters.h"

namespace tav::desktop {
namespace {

SessionUse session_use(Usable usable) {
  switch (usable) {
    case Usable::SecureDesktop:
      return SessionUse::SecureDesktop;
    case Usable::Locked:
    case Usable::Disconnected:
      return SessionUse::LockedOrDisconnected;
    case Usable::Active:
    // Paused counts as usable, since only a locked, disconnected or secure desktop changes how
    // cleaning is done. There is no default, so a state added without a case would also end as
    // `Usable`.
    case Usable::Paused:
      break;
  }
  return SessionUse::Usable;
}

}  // namespace

WorkerOutcome<Cleaned> CleanupAdapter::clean_desktop(std::optional<std::int64_t> since_ms,
                                                     const std::vector<std::string>& spare, Usable usable) {
  CleanupServices services{platform_.processes, platform_.desktop, platform_.input, state_,
                           [this](const std::string& line) { errors_(line); }};
  return desktop::clean_desktop(services, since_ms, spare, session_use(usable));
}

JobServices CleanupAdapter::job_services() {
  return JobServices{platform_.jobs, platform_.processes, state_,
                     [this](const std::string& line) { errors_(line); }};
}

Result<std::uint32_t> CleanupAdapter::start_app(const platform::JobCommand& command) {
  JobServices services = job_services();
  return start_app_in_job(services, command);
}

void CleanupAdapter::adopt_app(std::uint32_t pid) {
  JobServices services = job_services();
  adopt_into_job(services, pid);
}

void CleanupAdapter::end_app_job(const std::optional<KeptProcess>& keep) {
  JobServices services = job_services();
  end_current_job(services, keep);
}

// Best effort: the result is dropped, and the lambda is the one way a line about it gets out.
void CleanupAdapter::align_app_layout(platform::WindowId window) {
  (void)desktop::align_app_layout(platform_.desktop, state_.cleanup_ran(), window,
                                  [this](const std::string& line) { errors_(line); });
}

}  // namespace tav::desktop
