/*
 * Renders a JSON accessibility tree as an indented outline, and a page list as one line per page.
 * The outline takes two passes: the first counts role and name pairs over the whole tree, the
 * second writes the lines, so even the first of several equal elements can state how many there
 * are. One AxOutline carries the counts, the text and the number of left-out nodes through the
 * recursion. Members of an unexpected type are treated as absent, so odd nodes lose details
 * instead of failing.
 */
#include "runner/explore/snapshot_text.h"

#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/text/utf8.h"

namespace tav::runner::explore {
namespace {

using AxKey = std::pair<std::string, std::string>;
using AxKeyCounts = std::map<AxKey, std::size_t>;

// Roles that are worth counting even without a name: the controls a person tells apart by place.
constexpr std::array<std::string_view, 23> kUnnamedKeyRoles = {
    "tab",      "link",     "edit",      "radio",     "button",     "option",      "switch",      "slider",
    "textbox",  "listbox",  "tabitem",   "spinner",   "checkbox",   "combobox",    "menuitem",    "listitem",
    "treeitem", "dataitem", "searchbox", "hyperlink", "spinbutton", "radiobutton", "splitbutton",
};

// The pointer leads into `node` and is valid only as long as that value lives unchanged.
const json::Value* member_of(const json::Value& node, std::string_view name) {
  if (!node.is_object()) return nullptr;
  const auto found = node.find(std::string(name));
  return found == node.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const json::Value& node, std::string_view name) {
  const auto* found = member_of(node, name);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<bool> bool_member(const json::Value& node, std::string_view name) {
  const auto* found = member_of(node, name);
  if (!found || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// A non-negative whole number; floats and negative numbers count as absent.
std::optional<std::uint64_t> index_member(const json::Value& node, std::string_view name) {
  const auto* found = member_of(node, name);
  if (!found) return std::nullopt;
  // Unsigned values are taken first, so one above the signed range is not read through int64_t.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

const json::Value* children_of(const json::Value& node) {
  const auto* found = member_of(node, "children");
  return found && found->is_array() ? found : nullptr;
}

// Counts the root and the nodes that later fall past the size limit, so a line can report more
// matches than the outline shows.
void count_ax_keys(const json::Value& node, AxKeyCounts& counts) {
  if (auto key = ax_node_key(node)) ++counts[std::move(*key)];
  if (const auto* children = children_of(node)) {
    for (const auto& child : *children) count_ax_keys(child, counts);
  }
}

struct AxOutline {
  // A reference: the counts must outlive the outline and be complete before the first line is
  // written.
  const AxKeyCounts& counts;
  std::string out;
  std::uint64_t cut = 0;
};

void ax_node_lines(const json::Value& node, std::size_t depth, AxOutline& outline) {
  const auto* children = children_of(node);
  // Tested before a line is added, so the text can pass the limit by the last line written. After
  // that the walk goes on only to count, and `cut` ends as the full number of nodes left out,
  // descendants included.
  if (outline.out.size() > kSnapshotTextBytes) {
    ++outline.cut;
    if (children) {
      for (const auto& child : *children) ax_node_lines(child, depth + 1, outline);
    }
    return;
  }
  std::string line(depth * 2, ' ');
  line += "- ";
  line += string_member(node, "role").value_or("?");
  const auto name = string_member(node, "name");
  if (name && !name->empty()) {
    line += ' ';
    line += clip_quote(*name);
  }
  if (auto key = ax_node_key(node)) {
    const auto found = outline.counts.find(*key);
    // A count is shown from two up: each of three buttons named Save reads `- button "Save" (3
    // matches)`.
    if (found != outline.counts.end() && found->second >= 2)
      line += fmt::format(" ({} matches)", found->second);
  }
  if (auto frame = string_member(node, "frame")) line += " [frame " + clip_quote(*frame) + "]";
  if (auto blocked = string_member(node, "blocked")) line += " [blocked: " + *blocked + "]";
  if (auto level = index_member(node, "level")) line += fmt::format(" level={}", *level);
  if (auto value = string_member(node, "value")) line += " value=" + clip_quote(*value);
  // These states are texts, not booleans: "true" prints `checked`, "mixed" prints `checked=mixed`,
  // and "false" prints `checked=false`.
  for (const std::string_view state : {"checked", "pressed"}) {
    if (auto text = string_member(node, state)) {
      line += ' ';
      line += state;
      if (*text != "true") line += "=" + *text;
    }
  }
  // Absent and false differ here: a node without the member prints nothing, one with false prints
  // `collapsed`. For the flags below, false and absent are the same.
  if (auto expanded = bool_member(node, "expanded")) line += *expanded ? " expanded" : " collapsed";
  for (const std::string_view flag : {"disabled", "focused", "selected", "required", "invalid"}) {
    if (bool_member(node, flag).value_or(false)) {
      line += ' ';
      line += flag;
    }
  }
  if (auto url = string_member(node, "url")) line += " url=" + clip_quote(*url);
  if (auto id = string_member(node, "automationId")) line += " automationId=" + clip_quote(*id);
  outline.out += line;
  outline.out += '\n';
  if (children) {
    for (const auto& child : *children) ax_node_lines(child, depth + 1, outline);
  }
}

}  // namespace

std::string clip_quote(std::string_view text) {
  // Clipped before quoting, so the cut cannot split an escape sequence, and the ellipsis that
  // marks it lands inside the quotes.
  const std::string_view kept = text::clip_chars(text, kSnapshotClipChars);
  std::string clipped(kept);
  if (kept.size() < text.size()) clipped += "\u2026";
  return json::write_compact(json::Value(std::move(clipped)));
}

std::string page_list_text(const json::Value& location) {
  const auto* pages = member_of(location, "pages");
  if (!pages || !pages->is_array()) return {};
  // Without a current page number no line gets the star. A page without an index is listed as 0,
  // and so is starred when the current page is 0.
  const auto current = index_member(location, "page");
  std::string out;
  for (const auto& page : *pages) {
    const std::uint64_t index = index_member(page, "index").value_or(0);
    const bool marked = current && *current == index;
    out += fmt::format("{} page {} {} {}\n", marked ? "*" : " ", index,
                       clip_quote(string_member(page, "title").value_or("")),
                       string_member(page, "url").value_or(""));
  }
  return out;
}

// The pair under which equal elements are counted. Plain text has no key, and an element without a
// name has one only if its role is listed: an unnamed button gives ("button", ""), an unnamed
// group gives nothing.
std::optional<std::pair<std::string, std::string>> ax_node_key(const json::Value& node) {
  auto role = string_member(node, "role");
  if (!role || *role == "text") return std::nullopt;
  auto name = string_member(node, "name");
  if (name && !name->empty()) return std::pair{std::move(*role), std::move(*name)};
  for (const auto listed : kUnnamedKeyRoles) {
    if (*role == listed) return std::pair{std::move(*role), std::string()};
  }
  return std::nullopt;
}

std::string ax_tree_roots(const json::Value& root) {
  AxKeyCounts counts;
  count_ax_keys(root, counts);
  AxOutline outline{counts, {}, 0};
  const auto role = string_member(root, "role");
  // These two roots stand for the whole surface and get no line; their children start at the left
  // edge. With no children the text stays empty and becomes the empty-page line below. A root of
  // another role is printed itself.
  if (role && (*role == "RootWebArea" || *role == "application")) {
    if (const auto* children = children_of(root)) {
      for (const auto& child : *children) ax_node_lines(child, 0, outline);
    }
  } else {
    ax_node_lines(root, 0, outline);
  }
  if (outline.cut > 0) outline.out += fmt::format("\u2026 snapshot cut: {} more elements\n", outline.cut);
  if (outline.out.empty()) outline.out = "(empty page)\n";
  // The explicit move is needed because a member of a local object is not moved on return by
  // itself.
  return std::move(outline.out);
}

}  // namespace tav::runner::explore
