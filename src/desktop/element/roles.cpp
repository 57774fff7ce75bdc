/*
 * Translates between role words and UI Automation control type ids, and lists pattern names with
 * their ids. One table is in alphabetical order and serves searches by word and the printed list;
 * the other is in id order and is indexed directly. Both hold the same 41 pairs and must be
 * changed together, or a role would be searched for as one type and reported as another.
 */
#include "desktop/element/roles.h"

#include <array>

#include "base/text/unicode.h"

namespace tav::desktop::uia {

namespace {

// The order shows in role_list, which prints the entries as they stand here.
constexpr std::array<RoleEntry, 41> kRoles{{
    {"appbar", 50040},       {"button", 50000},      {"calendar", 50001},    {"checkbox", 50002},
    {"combobox", 50003},     {"custom", 50025},      {"datagrid", 50028},    {"dataitem", 50029},
    {"document", 50030},     {"edit", 50004},        {"group", 50026},       {"header", 50034},
    {"headeritem", 50035},   {"hyperlink", 50005},   {"image", 50006},       {"list", 50008},
    {"listitem", 50007},     {"menu", 50009},        {"menubar", 50010},     {"menuitem", 50011},
    {"pane", 50033},         {"progressbar", 50012}, {"radiobutton", 50013}, {"scrollbar", 50014},
    {"semanticzoom", 50039}, {"separator", 50038},   {"slider", 50015},      {"spinner", 50016},
    {"splitbutton", 50031},  {"statusbar", 50017},   {"tab", 50018},         {"tabitem", 50019},
    {"table", 50036},        {"text", 50020},        {"thumb", 50027},       {"titlebar", 50037},
    {"toolbar", 50021},      {"tooltip", 50022},     {"tree", 50023},        {"treeitem", 50024},
    {"window", 50032},
}};

// Indexed by control type id − 50000.
constexpr std::array<std::string_view, 41> kByControlType{
    "button",     "calendar", "checkbox", "combobox",    "edit",         "hyperlink",   "image",
    "listitem",   "list",     "menu",     "menubar",     "menuitem",     "progressbar", "radiobutton",
    "scrollbar",  "slider",   "spinner",  "statusbar",   "tab",          "tabitem",     "text",
    "toolbar",    "tooltip",  "tree",     "treeitem",    "custom",       "group",       "thumb",
    "datagrid",   "dataitem", "document", "splitbutton", "window",       "pane",        "header",
    "headeritem", "table",    "titlebar", "separator",   "semanticzoom", "appbar",
};

constexpr std::array<PatternName, 12> kPatternNames{{
    {"Invoke", 10000},
    {"Value", 10002},
    {"Toggle", 10015},
    {"Selection", 10001},
    {"SelectionItem", 10010},
    {"ExpandCollapse", 10005},
    {"Scroll", 10004},
    {"ScrollItem", 10017},
    {"Grid", 10006},
    {"Table", 10012},
    {"Text", 10014},
    {"LegacyIAccessible", 10018},
}};

}  // namespace

// The span views a constant with static lifetime, so callers may keep it.
std::span<const RoleEntry> role_table() { return kRoles; }

std::string_view control_type_role(std::int32_t control_type) {
  // This check guards the array index below: 50000 maps to 0 and 50040 to 40, the last entry.
  // Extending the table means moving the upper bound too.
  if (control_type < 50000 || control_type > 50040) return "unknown";
  return kByControlType[static_cast<std::size_t>(control_type - 50000)];
}

// Lets callers hand over a property read directly, with a failed read ending up as "unknown"
// instead of needing its own branch.
std::string_view control_type_role(std::optional<std::int32_t> control_type) {
  return control_type ? control_type_role(*control_type) : std::string_view("unknown");
}

// The match is exact, so "Button" finds nothing. Callers bring aliases into table form first, as
// find_elements does with canonical_role.
std::optional<std::int32_t> role_control_type(std::string_view role) {
  for (const RoleEntry& entry : kRoles) {
    if (entry.role == role) return entry.control_type;
  }
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    // Comparing against A to Z leaves the bytes of multi-byte UTF-8 characters alone, as they all
    // lie above the ASCII range, and makes the result independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Containers such as "list", "pane" and "window" are left out; otherwise an unnamed list would
// take the name of its first named item.
bool takes_descendant_text(std::string_view role) {
  static constexpr std::array<std::string_view, 10> kRolesWithText{
      "button",   "tabitem",  "menuitem",  "listitem",    "treeitem",
      "checkbox", "dataitem", "hyperlink", "splitbutton", "radiobutton"};
  for (std::string_view named : kRolesWithText) {
    if (named == role) return true;
  }
  return false;
}

std::span<const PatternName> pattern_names() { return kPatternNames; }

// Commas go in before all entries but the first, so the text starts "appbar, button, calendar" and
// has no trailing separator.
std::string role_list() {
  std::string list;
  for (const RoleEntry& entry : kRoles) {
    if (!list.empty()) list += ", ";
    list += entry.role;
  }
  return list;
}

}  // namespace tav::desktop::uia
