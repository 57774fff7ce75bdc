// The desktop worker's answer to one request: `dispatch_op` routes each op of the protocol to the
// app control, the libraries (element ids with bit 31 set to SAP GUI scripting, the others to UI
// Automation; capture, recognition, synthetic input, the cleanup), the tray and the watch, and tries an op
// that failed again once a dismiss rule cleared an unexpected window (at most four attempts).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "desktop/protocol/request.h"
#include "desktop/protocol/session.h"
#include "desktop/worker/worker_state.h"

namespace tav::desktop::worker {

// The release this worker belongs to, as its greeting reports it.
inline constexpr std::string_view kWorkerVersion = "1.0.0-rc.9";
// The most attempts of an op that the dismiss rules may retry.
inline constexpr int kMaxAttempts = 4;

WorkerOutcome<json::Value> dispatch_op(WorkerContext& worker, const protocol::Op& op);

// The ops `open` and `start_app`: refuses while paused, forgets the previous test's handles and
// rules, resolves and starts the app, and starts the watch.
WorkerOutcome<json::Value> open_app(WorkerContext& worker, const std::string& app,
                                    const std::optional<std::string>& context,
                                    const protocol::AppProfile* profile,
                                    const std::vector<std::string>& args);

protocol::Hello worker_hello(WorkerContext& worker);
// The answer to `state`.
protocol::DesktopNow desktop_state(WorkerContext& worker);
// "DOMAIN\user" from USERDOMAIN and USERNAME, the user alone without a domain, empty without either.
std::string env_user_name(platform::WorkerDesktop& desktop);

}  // namespace tav::desktop::worker
