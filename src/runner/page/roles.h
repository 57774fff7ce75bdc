// Role selectors: elements found the way assistive technology sees them, by accessibility role and
// accessible name (either may be left out), through the browser's accessibility tree.
//
// For each frame the browser lists the accessibility nodes of the role (filtered by the browser for
// frames of the page's own target; frames of other targets, and selectors without a role, read the
// frame's whole tree); names are matched here. A node whose collapsed name equals the wanted name is
// an exact candidate; one whose name merely contains it, ignoring letter case, is a partial candidate,
// tried only when no frame had a single exact candidate (and never with `exact`). Candidates become
// elements of the frame's isolated world, and the first visible one wins, else the first invisible
// one.
//
// Bounds: one frame's accessibility query may take `kRoleQueryTimeout` (the frame is then skipped),
// and each pass resolves at most `kRoleResolutionBudget` candidates.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runner/page/frames.h"
#include "runner/page/page.h"
#include "runner/page/selectors.h"

namespace tav::runner::page {

inline constexpr std::chrono::seconds kRoleQueryTimeout{5};
inline constexpr std::size_t kRoleResolutionBudget = 50;

// The role search of a role selector in `range`, under `root` when one is given (see the file
// comment). Frames that time out or go away are skipped; a failure is always `Failed`.
boost::asio::awaitable<FrameResult<std::optional<ElementHandle>>> find_by_role(
    const Page& page, FrameRange range, std::optional<ElementHandle> root, std::optional<std::string> role,
    std::optional<std::string> name, bool exact);

// The frame's accessibility nodes of `role` (every node without a role); none when the frame's
// document cannot be had.
boost::asio::awaitable<FrameResult<std::optional<std::vector<json::Value>>>> query_by_role(
    const Page& page, const FrameRecord& record, std::optional<std::string> role,
    std::optional<ElementHandle> root);

// The frame's nodes split by how their accessible names match `wanted` (the collapsed name).
struct RoleCandidates {
  std::vector<json::Value> exact;
  std::vector<json::Value> partial;
};
RoleCandidates role_candidates(std::vector<json::Value> nodes, const std::optional<std::string>& wanted,
                               bool exact);

// The text split at every run of Unicode white space, the pieces joined by single spaces.
std::string collapse_spaces(std::string_view text);

}  // namespace tav::runner::page
