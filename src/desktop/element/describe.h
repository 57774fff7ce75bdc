// The description of the element under the cursor that the spy shows and the recorder keeps:
// the facts a selector is written from (role, name, automation id, class name, the container
// that narrows a search) and the facts shown to a person (value, patterns, enabled, bounds).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/element/automation.h"
#include "desktop/element/client.h"
#include "desktop/element/query_text.h"

namespace tav::desktop::uia {

struct Container {
  std::string role;
  std::string name;
  std::string automation_id;
  friend bool operator==(const Container&, const Container&) = default;
};

struct ElementDescription {
  std::string role;
  std::string name;
  std::string automation_id;
  std::string class_name;
  // The title of the top-level window holding the element.
  std::string window;
  std::vector<std::string> patterns;
  std::optional<Container> within;
  std::optional<std::string> value;
  // "SAP GUI Scripting" for SAP GUI elements; none for UI Automation.
  std::optional<std::string> source;
  // None when it cannot be read.
  std::optional<bool> enabled;
  Rect bounds;
  friend bool operator==(const ElementDescription&, const ElementDescription&) = default;
};

// Never fails: what cannot be read is empty, absent or zero.
ElementDescription describe_element(UiaClient& client, const UiElement& element, const WindowInfo& window);

struct PointElement {
  ElementDescription description;
  WindowInfo window;
  ElementRef element;
};

// The element at a screen point with its top-level window's facts; none when the element, its
// window or the window's facts are missing.
std::optional<PointElement> element_at_point(UiaClient& client, Desk& desk, Point point);

// What the spy shows of a description.
InspectedElement inspected_from(const ElementDescription& description);

// A SAP GUI component under a screen point, as SAP GUI Scripting describes it, with how many
// components its proposed query matches without and (when it has a container) with `within`.
struct SapElementAt {
  ElementDescription description;
  std::uint32_t count_plain = 0;
  std::optional<std::uint32_t> count_within;
};

// How the spy and the recorder look into a SAP GUI window: the component under the point of the
// top-level `window`; none when the window is not SAP GUI's or no component lies there (the
// element then comes from UI Automation).
using SapElementLookup = std::function<std::optional<SapElementAt>(const WindowInfo& window, Point point)>;

}  // namespace tav::desktop::uia
