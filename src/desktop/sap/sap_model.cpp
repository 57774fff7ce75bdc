/*
 * Decides on plain SapComponent records what a component is and which ones a query means. A search
 * gathers candidates by walking the window trees in pre-order and testing each node, after first
 * resolving a `within` container by a search of its own. It then prefers exact names and
 * components with an area, while the count stops at the gathered candidates. Matches point into
 * the caller's trees, which must stay alive and unchanged while a match is in use.
 */
#include "desktop/sap/sap_model.h"

#include <algorithm>
#include <array>

#include "base/text/unicode.h"

namespace tav::desktop::sap {
namespace {

// A `within` chain deeper than this finds nothing (a guard against queries built in a loop).
constexpr int kSapMaxWithinDepth = 8;

// Independent of the locale, and bytes of multi-byte characters pass through unchanged.
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool starts_with_ascii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && sap_same_ascii(text.substr(0, prefix.size()), prefix);
}

// "/app/con[0]/ses[0]/wnd[0]/usr/txtUSER" with "/" gives "txtUSER"; a path without a separator
// comes back whole.
std::string_view after_last_separator(std::string_view path, std::string_view separators) {
  const auto last = path.find_last_of(separators);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

// The name or text condition of a query: a password field answers by its name alone; any other
// component by its text or, failing that, its name.
bool sap_label_matches(const SapComponent& component, const std::string& wanted, bool exact) {
  // sap_text_matches collapses the element's side itself but expects the wanted side collapsed
  // already.
  const std::string collapsed = text::normalize_whitespace(wanted);
  if (is_sap_password_field(component)) return sap_text_matches(exact, collapsed, component.name);
  return sap_text_matches(exact, collapsed, component.text) ||
         sap_text_matches(exact, collapsed, component.name);
}

// The candidates of a query before the name preference and the area test; false when a `within`
// container is not found.
bool gather_sap_candidates(const std::vector<SapComponent>& windows, const protocol::Query& query,
                           int container_depth, std::vector<SapMatch>& out) {
  if (query.within) {
    // The container is itself picked by a full search, so a nested `within` recurses here, one
    // level deeper each time.
    const auto container = search_sap_windows(windows, *query.within, container_depth);
    if (!container) return false;
    // The container was found, but in a window the query excludes: the result is true with nothing
    // added, which the callers treat as no match.
    if (query.window && !window_title_contains(container->window_title, *query.window)) return true;
    // The walk starts at the children, so a container never answers a query for something within
    // itself.
    for (const auto& child : container->component->children) {
      collect_sap_matches(child, container->window_title, query, out);
    }
    return true;
  }
  for (const auto& window : windows) {
    if (query.window && !window_title_contains(window.text, *query.window)) continue;
    collect_sap_matches(window, window.text, query, out);
  }
  return true;
}

}  // namespace

bool sap_same_ascii(std::string_view left, std::string_view right) {
  // The form with both end iterators makes texts of different length unequal instead of reading
  // past the shorter one.
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](char a, char b) { return ascii_lower_char(a) == ascii_lower_char(b); });
}

std::string sap_role_of(std::string_view type, std::string_view sub_type) {
  // A shell's type says nothing about its kind, so the sub type decides before the table is
  // consulted. The table compares in exact case: "guishell" with "GridView" gives "datagrid", but
  // "guibutton" gives "custom".
  if (sap_same_ascii(type, "GuiShell")) {
    const std::string kind = ascii_lowered(sub_type);
    if (kind == "tree") return "tree";
    if (kind == "toolbar") return "toolbar";
    if (kind == "gridview") return "datagrid";
    if (kind == "textedit") return "edit";
    if (kind == "htmlviewer") return "document";
    return "custom";
  }
  struct TypeRole {
    std::string_view type;
    std::string_view role;
  };
  static constexpr std::array kSapTypeRoles{
      TypeRole{"GuiLabel", "text"},
      TypeRole{"GuiMenu", "menu"},
      TypeRole{"GuiTree", "tree"},
      TypeRole{"GuiTab", "tabitem"},
      TypeRole{"GuiBox", "group"},
      TypeRole{"GuiUserArea", "group"},
      TypeRole{"GuiSplitterShell", "group"},
      TypeRole{"GuiContainerShell", "group"},
      TypeRole{"GuiSimpleContainer", "group"},
      TypeRole{"GuiScrollContainer", "group"},
      TypeRole{"GuiButton", "button"},
      TypeRole{"GuiMenubar", "menubar"},
      TypeRole{"GuiToolbar", "toolbar"},
      TypeRole{"GuiTitlebar", "toolbar"},
      TypeRole{"GuiCheckBox", "checkbox"},
      TypeRole{"GuiComboBox", "combobox"},
      TypeRole{"GuiTabStrip", "tab"},
      TypeRole{"GuiGridView", "datagrid"},
      TypeRole{"GuiTableControl", "datagrid"},
      TypeRole{"GuiTextField", "edit"},
      TypeRole{"GuiCTextField", "edit"},
      TypeRole{"GuiOkCodeField", "edit"},
      TypeRole{"GuiPasswordField", "edit"},
      TypeRole{"GuiStatusbar", "statusbar"},
      TypeRole{"GuiMainWindow", "window"},
      TypeRole{"GuiModalWindow", "window"},
      TypeRole{"GuiFrameWindow", "window"},
      TypeRole{"GuiRadioButton", "radiobutton"},
  };
  for (const auto& entry : kSapTypeRoles) {
    if (entry.type == type) return std::string(entry.role);
  }
  return "custom";
}

bool is_sap_password_field(const SapComponent& component) {
  // Letter case is ignored here though the role table is exact, so a type spelled
  // "guipasswordfield" gets the role "custom" and still has its text withheld.
  return sap_same_ascii(component.type, "GuiPasswordField");
}

bool is_sap_gui_window(std::string_view class_name, std::string_view image_path) {
  if (starts_with_ascii(text::trim_white_space(class_name), "SAP_FRONTEND")) return true;
  // Both slash directions count as separators, and the file name must match as a whole, in any
  // ASCII case.
  const std::string_view file = after_last_separator(image_path, "\\/");
  return sap_same_ascii(file, "sapgui.exe") || sap_same_ascii(file, "saplogon.exe") ||
         sap_same_ascii(file, "saplgpad.exe");
}

bool is_sap_grid(std::string_view type, std::string_view sub_type) {
  return (sap_same_ascii(type, "GuiShell") && sap_same_ascii(sub_type, "GridView")) ||
         sap_same_ascii(type, "GuiTableControl") || sap_same_ascii(type, "GuiGridView");
}

bool sap_text_matches(bool exact, std::string_view wanted, std::string_view element_text) {
  const std::string collapsed = text::normalize_whitespace(element_text);
  // This comparison respects letter case; the containment test below does not. For the wanted text
  // "save", an element text "Save  as" collapses to "Save as": it matches when not exact and fails
  // when exact. In exact mode an empty wanted text matches an empty element text alone.
  if (collapsed == wanted) return true;
  if (exact) return false;
  return text::to_lower(collapsed).find(text::to_lower(wanted)) != std::string::npos;
}

bool window_title_contains(std::string_view title, std::string_view wanted) {
  // A blank wanted text trims to nothing and is contained in any title, even an empty one.
  return text::to_lower(title).find(text::to_lower(text::trim_white_space(wanted))) != std::string::npos;
}

bool sap_node_matches(const SapComponent& component, const protocol::Query& query) {
  // Each condition that is present must hold, and an absent one does not restrict: a query without
  // any of them matches every component.
  if (query.role) {
    const std::string wanted = protocol::canonical_role(*query.role);
    const std::string role = sap_role_of(component.type, component.sub_type);
    // "table" also accepts a grid, since the role mapping never yields "table" itself.
    if (wanted != role && !(wanted == "table" && role == "datagrid")) return false;
  }
  if (query.automation_id) {
    const std::string_view wanted = text::trim_white_space(*query.automation_id);
    // An id may be given as the full path, as its last segment or as the component's name:
    // "TXTuser" finds a component whose id ends in "/txtUSER".
    if (!sap_same_ascii(wanted, component.id) &&
        !sap_same_ascii(wanted, after_last_separator(component.id, "/")) &&
        !sap_same_ascii(wanted, component.name)) {
      return false;
    }
  }
  if (query.class_name) {
    const std::string_view wanted = text::trim_white_space(*query.class_name);
    // The sub type counts as a class name too, so "GridView" finds a "GuiShell" of that kind.
    if (!sap_same_ascii(wanted, component.type) && !sap_same_ascii(wanted, component.sub_type)) return false;
  }
  if (query.name && !sap_label_matches(component, *query.name, query.exact)) return false;
  if (query.text && !sap_label_matches(component, *query.text, query.exact)) return false;
  return true;
}

void collect_sap_matches(const SapComponent& component, std::string_view window_title,
                         const protocol::Query& query, std::vector<SapMatch>& out) {
  // The parent goes in before its children, and callers that take the first candidate rely on this
  // order.
  if (sap_node_matches(component, query)) out.push_back({&component, std::string(window_title)});
  for (const auto& child : component.children) collect_sap_matches(child, window_title, query, out);
}

std::optional<SapMatch> search_sap_windows(const std::vector<SapComponent>& windows,
                                           const protocol::Query& query, int depth) {
  // The outermost query runs at depth 0 and its containers at 1, 2 and so on; depth 8 is still
  // searched, depth 9 is not.
  if (depth > kSapMaxWithinDepth) return std::nullopt;
  std::vector<SapMatch> candidates;
  if (!gather_sap_candidates(windows, query, depth + 1, candidates) || candidates.empty())
    return std::nullopt;
  if (query.name) {
    // A component named exactly as asked wins over one that merely contains the name.
    const std::string wanted = text::normalize_whitespace(*query.name);
    // Collected apart so that the wider matches survive when no name is exact. For the name
    // "Save", a component "Save" beats an earlier "Save as"; letter case must agree here.
    std::vector<SapMatch> named;
    for (const auto& candidate : candidates) {
      const SapComponent& component = *candidate.component;
      if ((!is_sap_password_field(component) && text::normalize_whitespace(component.text) == wanted) ||
          text::normalize_whitespace(component.name) == wanted) {
        named.push_back(candidate);
      }
    }
    if (!named.empty()) candidates = std::move(named);
  }
  // Components without an area cannot be pointed at, so they are chosen only when no candidate has
  // one.
  const auto on_screen = std::find_if(candidates.begin(), candidates.end(),
                                      [](const SapMatch& match) { return match.component->has_area(); });
  return on_screen != candidates.end() ? *on_screen : candidates.front();
}

std::size_t count_sap_matches(const std::vector<SapComponent>& windows, const protocol::Query& query) {
  std::vector<SapMatch> candidates;
  // A missing container counts as 0. "Save" and "Save as" count as 2 for an inexact name "Save",
  // although the search settles on one.
  if (!gather_sap_candidates(windows, query, 0, candidates)) return 0;
  return candidates.size();
}

}  // namespace tav::desktop::sap
