// What the spy and the recorder tell a person about an element: the query that finds it again,
// that query as a test script writes it, the window filter that limits both tools to one app, and
// element texts shortened for display.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/protocol/query.h"

namespace tav::desktop::uia {

// What the spy and the recorder know of the element under the cursor.
struct InspectedElement {
  std::string role;
  std::string name;
  std::string automation_id;
  std::string class_name;
  // The title of the element's top-level window.
  std::string window_title;
  std::vector<std::string> patterns;
  // Role, name and automation id of the container that narrows a search for the element.
  std::optional<std::array<std::string, 3>> window_identity;
  // Already shortened by `clip_label`; none for password fields.
  std::optional<std::string> value;
  // The technology serving the element ("SAP GUI Scripting"); none for UI Automation.
  std::optional<std::string> framework;
  std::optional<bool> enabled;

  friend bool operator==(const InspectedElement&, const InspectedElement&) = default;
};

// The query proposed for an element: its trimmed role, name and automation id, its class name
// only when it has neither name nor automation id, and with `with_within` a `within` of its
// window identity when that has a name or an automation id.
protocol::Query query_from_element(const InspectedElement& element, bool with_within);

// The query as a script writes it: "{ role: "button", name: "OK", within: { … } }", "{}" when
// nothing is set. Values are JSON string literals.
std::string query_text(const protocol::Query& query);

// Whether a window belongs to the app a filter names: no or a blank filter matches all; else the
// lower-cased title contains the filter, or the process's file name equals it (with or without
// ".exe" on either side) or contains it.
bool window_matches_filter(const std::optional<std::string>& filter, std::string_view title,
                           std::string_view process_path);

// The trimmed text cut to 120 characters and "…"; none when hidden, absent or blank.
std::optional<std::string> clip_label(const std::optional<std::string>& text, bool hidden);

}  // namespace tav::desktop::uia
