// The accessibility snapshot of a page: the browser's flat accessibility node lists, one per frame
// document, turned into one compact tree of plain JSON objects, the way assistive technology sees
// the page. Layout-only nodes (unnamed generic containers, ignored nodes) dissolve into their
// parents, inline text boxes disappear, text runs become text leaves, and the documents of child
// frames hang under the frame elements that own them.
//
// A snapshot node holds "role", and when they apply "name", "frame" or "blocked" (frame elements),
// "value", "level", "expanded", the true states "disabled", "selected", "required", "focused",
// "invalid", the texts "checked" and "pressed", "url" (links), and "children". A text leaf is
// {"role": "text", "name": …}.
//
// Bounds: at most `kAxSnapshotNodes` nodes are kept and nothing deeper than `kAxSnapshotDepth`
// levels (dissolved levels and frame boundaries count), so a huge or hostile page still gives a
// snapshot of bounded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"

namespace tav::runner::page {

inline constexpr std::size_t kAxSnapshotNodes = 5000;
inline constexpr std::size_t kAxSnapshotDepth = 200;

// What the caller knows of one frame element.
struct FrameOwnerNote {
  // The index of the frame's own document among the node lists, when its nodes were read.
  std::optional<std::size_t> child;
  // How the caller describes the frame (copied into the node's "frame").
  std::string frame;
  // Present when the frame's document was refused: the caller's text for it (the node's "blocked").
  std::optional<std::string> blocked;
};

// Frame elements by (node list index, backend DOM node id of the element in that list).
using FrameOwnerMap = std::map<std::pair<std::size_t, std::int64_t>, FrameOwnerNote>;

// One node list made searchable: its nodes by id (a later node of the same id wins) and its root,
// the first node without a parent (else the first node; none for an empty list).
struct AxTree {
  std::map<std::string, const json::Value*, std::less<>> nodes;
  const json::Value* root = nullptr;
};

// The index of each node list, in the same order. The trees point into `node_lists`, which must
// outlive them.
std::vector<AxTree> ax_tree_index(const std::vector<json::Value>& node_lists);

// The snapshot of a page from the "nodes" lists of "Accessibility.getFullAXTree", the page's top
// document first, and the frame elements the caller knows. Never fails: an empty or unreadable
// input gives {"role": "RootWebArea"}.
json::Value page_ax_snapshot(const std::vector<json::Value>& node_lists, const FrameOwnerMap& owners);

}  // namespace tav::runner::page
