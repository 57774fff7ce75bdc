// SAP GUI components as plain records, and the decisions made on those records alone: the role of
// a component, whether a top-level window belongs to SAP GUI, whether a component is a grid,
// whether a component matches an element query, and which component (and how many) a query finds
// in a session's windows.
//
// Nothing here makes a COM call, waits or fails: the scripting layer (sap_tree.h) reads the
// session's windows into `SapComponent` trees first, and these functions only look at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "desktop/protocol/query.h"

namespace tav::desktop::sap {

// One SAP GUI scripting object (a window, a container or a control) as read from its properties.
// A property that cannot be read leaves its text empty, its number 0 and `changeable` true. A
// component holds no COM reference; it owns its children.
struct SapComponent {
  // The scripting id, the path that "FindById" accepts ("/app/con[0]/ses[0]/wnd[0]/usr/txtUSER").
  std::string id;
  // The scripting class ("GuiTextField"); `sub_type` tells the kind of a "GuiShell".
  std::string type;
  std::string sub_type;
  std::string name;
  // The displayed text; a window's title.
  std::string text;
  std::vector<SapComponent> children;
  // "ScreenLeft", "ScreenTop", "Width" and "Height".
  Rect bounds;
  bool changeable = true;

  bool has_area() const { return tav::has_area(bounds); }

  friend bool operator==(const SapComponent&, const SapComponent&) = default;
};

// A component that a search found, with the title of the window tree it was found in.
struct SapMatch {
  const SapComponent* component = nullptr;
  std::string window_title;
};

// Whether two texts are equal with ASCII letters folded (other bytes compare exactly).
bool sap_same_ascii(std::string_view left, std::string_view right);

// The role of a component in the element search's vocabulary ("button", "edit", "datagrid", …);
// "custom" for a type it does not know. Only "GuiShell" is recognised in any letter case.
std::string sap_role_of(std::string_view type, std::string_view sub_type);

// Whether a password field: its text is never compared, reported or collected.
bool is_sap_password_field(const SapComponent& component);

// Whether a top-level window belongs to SAP GUI, by its class name ("SAP_FRONTEND_SESSION") or,
// failing that, by the file name of its process image (sapgui.exe, saplogon.exe, saplgpad.exe).
bool is_sap_gui_window(std::string_view class_name, std::string_view image_path);

// Whether the type names a grid or table control.
bool is_sap_grid(std::string_view type, std::string_view sub_type);

// The name and text rule: `wanted` is already collapsed. Exact: the collapsed element text equals
// it; otherwise equal, or contained after lower-casing both. An empty wanted text matches anything.
bool sap_text_matches(bool exact, std::string_view wanted, std::string_view element_text);

// The window rule: the lower-cased title contains the trimmed, lower-cased wanted text.
bool window_title_contains(std::string_view title, std::string_view wanted);

// Whether the component satisfies the query's role, automationId, className, name and text (the
// query's window, within and ocr are not looked at here).
bool sap_node_matches(const SapComponent& component, const protocol::Query& query);

// Appends the component and each matching descendant, in pre-order, with the window title.
void collect_sap_matches(const SapComponent& component, std::string_view window_title,
                         const protocol::Query& query, std::vector<SapMatch>& out);

// The one component the query finds in the session's windows (the active window first; each
// window's `text` is its title): matches in tree order, narrowed to the exact collapsed name when
// that leaves any, the first with an area on screen, else the first. A `within` chain nested more
// than eight levels deep finds nothing.
std::optional<SapMatch> search_sap_windows(const std::vector<SapComponent>& windows,
                                           const protocol::Query& query, int depth = 0);

// How many components the query matches in the windows (no name preference, no area test).
std::size_t count_sap_matches(const std::vector<SapComponent>& windows, const protocol::Query& query);

}  // namespace tav::desktop::sap
