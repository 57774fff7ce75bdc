// The SAP GUI scripting session and its component trees: finding the one session the worker works
// in, reading a scripting object into a `SapComponent`, walking a window's tree and listing a
// session's windows within fixed budgets, and the snapshot of the session's active window.
//
// Nothing of COM survives a request: each operation that needs SAP GUI connects anew, and a
// restarted SAP GUI or a reopened session is picked up without any reset. Nothing here fails with
// a message; what cannot be read is absent, empty, 0 or (for "Changeable") true.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/protocol/node.h"
#include "desktop/sap/sap_model.h"
#include "platform/sap_scripting.h"

namespace tav::desktop::sap {

// Bounds of a walk: components per window list (or per search), levels below the start (0 to
// 32), children visited per component, and session windows examined.
inline constexpr std::size_t kSapComponentBudget = 2000;
inline constexpr int kSapMaxTreeDepth = 32;
inline constexpr std::int32_t kSapMaxChildren = 500;
inline constexpr std::int32_t kSapMaxWindows = 16;

// The first session of the first connection that has one, of the running SAP GUI's engine.
std::unique_ptr<platform::SapObject> connect_sap_session(platform::SapScripting& scripting);

// The live object with the scripting id `id` in the session; none when the session has none.
std::unique_ptr<platform::SapObject> sap_find_by_id(platform::SapObject& session, std::string_view id);

// One object's properties, without its children.
SapComponent describe_sap_component(platform::SapObject& object);

// The object and its descendants, depth first in the scripting model's order, while `budget`
// (shared by the whole walk) lasts; none when the budget is spent or `depth` is beyond 32. A tree
// cut by the budget is the pre-order prefix of the whole tree.
std::optional<SapComponent> describe_sap_tree(platform::SapObject& object, std::size_t& budget, int depth);

// The session's window trees, the active window first, then its other windows in the session's
// order (the first 16), all within one budget of `kSapComponentBudget` components.
std::vector<SapComponent> sap_session_windows(platform::SapObject& session);

// The snapshot of the session's active window: an "application" node named `app_name` over the
// nodes of the window's components; none without a session or when the window shows nothing.
std::optional<protocol::Node> sap_snapshot_root(platform::SapScripting& scripting, std::string_view app_name);

}  // namespace tav::desktop::sap
