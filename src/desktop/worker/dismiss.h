// Getting rid of a window nobody asked for (a tip of the day, a reminder, a leftover "save
// changes?" box) by the runner's dismiss rules, so that a failed op can be tried again.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "desktop/protocol/query.h"
#include "desktop/worker/worker_state.h"

namespace tav::desktop::worker {

// The first rule whose `window` text (trimmed, lower-cased; a blank one never matches) occurs in
// the lower-cased title.
const protocol::DismissRule* find_dismiss_rule(const std::vector<protocol::DismissRule>& rules,
                                               std::string_view title);

// Dismisses at most one visible window that a rule matches (never the app's main window), looking
// at the covering window first, then the foreground, then every window front to back, and waits up
// to 1.5 s for it to go. Whether a window was dismissed.
bool dismiss_unexpected_window(WorkerContext& worker, std::optional<platform::WindowId> covering);

}  // namespace tav::desktop::worker
