// The accessibility tree of the app under test for op snapshot: one "application" root, one
// "window" node per top-level window, and below them the control-view elements that carry
// meaning. Nameless layout containers are lifted out of the way, nameless texts and texts that
// repeat their parent are dropped, and a shared budget of 3000 nodes and a depth of 60 bound it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "desktop/element/automation.h"
#include "desktop/element/client.h"
#include "desktop/protocol/node.h"

namespace tav::desktop::uia {

inline constexpr std::uint32_t kSnapshotBudget = 3000;
inline constexpr std::uint32_t kSnapshotMaxDepth = 60;

protocol::Node snapshot_windows(UiaClient& client, const std::vector<WindowInfo>& windows,
                                std::string_view root_name);

// The nodes for one subtree-cached element: none, one, or the lifted children of a container.
std::vector<protocol::Node> snapshot_node(const UiElement& element, std::uint32_t& budget,
                                          std::uint32_t depth);

}  // namespace tav::desktop::uia
