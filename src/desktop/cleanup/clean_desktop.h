// The worker's answer to `clean`: the desktop session brought back to the state a desktop run
// expects, and a report of what that took. In this order: the run's processes ended and its
// windows closed, the clipboard and its history emptied, held keys and buttons released, the lock
// keys and keyboard layouts put back, the pointer parked, and the clean state remembered as the
// baseline of the next call. No step stops a later one; what stays is named in `left`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cleanup/leftovers.h"
#include "desktop/protocol/cleaned.h"

namespace tav::desktop::cleanup {

// What state the session is in, as far as the cleanup cares.
enum class SessionUse : std::uint8_t {
  // Active or paused: the cleanup may use the keyboard and the pointer.
  Usable,
  // A UAC prompt or the Ctrl+Alt+Del screen: input steps are skipped and named in `left`.
  SecureDesktop,
  // Locked or disconnected: input steps are skipped without a word.
  LockedOrDisconnected,
};

// Cleans the desktop session; never fails. Writes one summary line to the standard error.
protocol::Cleaned clean_desktop(CleanupServices& services, std::optional<std::int64_t> since_ms,
                                const std::vector<std::string>& spare, SessionUse use);

// "cleanup in <ms> ms: <report lines joined by "; "> or "nothing to do"[; left: <left joined>]".
std::string cleanup_summary_line(const protocol::Cleaned& cleaned);

}  // namespace tav::desktop::cleanup
