// The first half of the desktop cleanup: which processes and windows of the desktop user's session
// a run left behind, ending those processes and asking those windows to close. Only the user's own
// processes are touched; the baseline (the last clean state) and the request's `since_ms` say
// which are the run's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time/clock.h"
#include "desktop/cleanup/cleanup_state.h"
#include "desktop/cleanup/keep_rules.h"
#include "platform/cleanup_desktop.h"
#include "platform/input_device.h"
#include "platform/processes.h"

namespace tav::desktop::cleanup {

// What the cleanup works with: the session's processes, its desktop, the input queue, the
// worker's cleanup state and the clock its waits run on.
struct CleanupServices {
  platform::ProcessTable& processes;
  platform::CleanupDesktop& desktop;
  platform::InputDevice& input;
  CleanupState& state;
  const time::Clock& clock;
  // Writes one line to the worker's standard error.
  std::function<void(const std::string&)> error_line;
};

// The keep context of one cleanup, with the session and the user it is about.
struct CleanupScope {
  KeepContext keep;
  std::uint32_t session = 0;
  std::optional<platform::Sid> user;
};

// Builds the keep context from the worker's own process, its session and user, the copies of its
// executable, the shell's window owners, the request's `spare` names and the names of the programs
// the worker started since the last cleanup.
CleanupScope build_cleanup_scope(CleanupServices& services, const std::vector<std::string>& spare,
                                 std::vector<std::string> started_app_names);

struct LeftoverResult {
  std::vector<std::string> done;  // ended processes or closed windows
  std::vector<std::string> left;  // what stayed
};

// Ends the run's processes: those not in the baseline and started since `since_ms` (nothing at all
// without either), in up to two passes so that processes started meanwhile go too.
LeftoverResult end_leftover_processes(CleanupServices& services, const CleanupScope& scope,
                                      const std::optional<Baseline>& baseline,
                                      std::optional<std::int64_t> since_ms);

// Asks the run's windows to close (those not in the baseline; without one, those with a title) and
// waits up to 2 s for them.
LeftoverResult close_leftover_windows(CleanupServices& services, const CleanupScope& scope,
                                      const std::optional<Baseline>& baseline);

// The session's state now, for the next cleanup to compare with.
Baseline snapshot_baseline(CleanupServices& services, const CleanupScope& scope);

inline constexpr auto kLeftoverProcessGrace = std::chrono::seconds(3);
inline constexpr auto kLeftoverWindowWait = std::chrono::seconds(2);

}  // namespace tav::desktop::cleanup
