// The outline text of a page or desktop that exploration answers carry instead of raw trees: one
// line per element (role, quoted name, states), indented by depth, preceded by the list of open
// pages. Pure functions over JSON values; they never talk to the page or the worker.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/value.h"

namespace tav::runner::explore {

// The outline stops growing once it is longer than this many bytes; the walk then only counts.
inline constexpr std::size_t kSnapshotTextBytes = 48 * 1024;
// Names, values and the like are cut to this many characters.
inline constexpr std::size_t kSnapshotClipChars = 160;

// `text` cut to its first 160 characters ("…" appended when cut), as a JSON string literal.
std::string clip_quote(std::string_view text);

// One line per entry of the location's `pages`: "*" for the current one (else a blank), " page ",
// the index, the quoted title and the url; empty when there is no page list.
std::string page_list_text(const json::Value& location);

// The (role, name) under which repeated elements are counted, or none.
std::optional<std::pair<std::string, std::string>> ax_node_key(const json::Value& node);

// The outline of the tree's top nodes (the root's children for a web page or an application root,
// else the root itself), with the cut notice and "(empty page)" for nothing at all.
std::string ax_tree_roots(const json::Value& root);

}  // namespace tav::runner::explore
