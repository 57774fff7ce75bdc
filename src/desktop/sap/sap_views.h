// What the worker reports about a SAP GUI component (the `Element` of a find, the snapshot `Node`,
// readiness, the text of an element or a window) and the small choices made before acting on one:
// which scripting action a click becomes, whether it toggles a check box or a radio button, and
// which combo box entry a wanted option names. Pure functions of the records they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/element/describe.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/node.h"
#include "desktop/protocol/readiness.h"
#include "desktop/sap/sap_model.h"

namespace tav::desktop::sap {

// The `Element` answer for a component found under `handle` in the window titled `window_title`.
// A password field is named by its `name` alone and never has a value.
protocol::Element sap_element_record(std::uint32_t handle, const SapComponent& component,
                                     std::string_view window_title);

// The source the spy and the recorder name for a SAP GUI component.
inline constexpr std::string_view kSapScriptingSource = "SAP GUI Scripting";

// What the spy and the recorder show of a component found in the window titled `window_title`:
// its role, name and SAP id, its type with the sub type in parentheses, its capabilities, the
// value of an edit field that is not a password field (shortened for display), "SAP GUI
// Scripting" as its source, `changeable` as enabled and its screen rectangle; `within` is the
// labelled container that narrows a search for it.
uia::ElementDescription sap_inspected_element(const SapComponent& component, std::string_view window_title,
                                              std::optional<uia::Container> within);

// The snapshot node of a component with its whole subtree.
protocol::Node sap_snapshot_node(const SapComponent& component);
std::vector<protocol::Node> sap_snapshot_nodes(const std::vector<SapComponent>& components);

// The capabilities a component offers, for people inspecting it: "SapScripting" first, then those
// of its type ("Press", "Text", "Grid", …).
std::vector<std::string> sap_patterns(const SapComponent& component);

// Whether the component is ready for an action that needs it enabled and/or editable. A SAP
// component is never "moving" or "covered": the scripting path does not use the pointer.
protocol::Readiness sap_readiness_of(const SapComponent& component, bool enabled, bool editable);

// The trimmed texts of the component and its descendants in pre-order, one per line: a text equal
// to the one taken just before is left out, and password fields are skipped with everything below.
std::string sap_join_texts(const SapComponent& component);

// How a click on a component is made through scripting.
enum class SapClickKind : std::uint8_t {
  Press,        // "Press"
  Select,       // "Select"
  Toggle,       // flip "Selected"
  Focus,        // "SetFocus"
  DoubleClick,  // "SetFocus", then "DoubleClick"
  Other,        // no own action: try "Press", then "Select", else the mouse
};

SapClickKind sap_click_kind(std::string_view type, std::string_view sub_type, std::uint32_t count,
                            protocol::MouseButton button);

enum class SapToggleKind : std::uint8_t { CheckBox, RadioButton, Neither };

SapToggleKind sap_toggle_kind(std::string_view type);

// One entry of a SAP combo box.
struct SapComboEntry {
  std::string key;
  std::string value;

  friend bool operator==(const SapComboEntry&, const SapComboEntry&) = default;
};

// How many entry names a refusal for a missing option lists.
inline constexpr std::size_t kSapOptionNamesShown = 20;

// The entry a wanted option names, white space collapsed on both sides: an exact value, else an
// exact key, else a value equal ignoring letter case, else such a key. An option that collapses
// to nothing names no entry.
std::optional<SapComboEntry> match_combobox_entry(const std::vector<SapComboEntry>& entries,
                                                  std::string_view option);

// The first `kSapOptionNamesShown` entries' values (the key where the value is empty).
std::vector<std::string> combobox_option_names(const std::vector<SapComboEntry>& entries);

}  // namespace tav::desktop::sap
