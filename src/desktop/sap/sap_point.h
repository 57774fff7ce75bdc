// The SAP GUI component under a screen point, for the spy and the recorder (which ask only for a
// window that `is_sap_gui_window` accepts): the smallest component containing the point, the
// container a query can name it within, and how many components the suggested queries match.
//
// API for the spy and the recorder: sap_component_at(scripting, point) gives the component's
// description (`sap_inspected_element`) and how many components the query proposed from it finds,
// without and with its container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "desktop/element/describe.h"
#include "desktop/protocol/query.h"
#include "desktop/sap/sap_model.h"
#include "platform/sap_scripting.h"

namespace tav::desktop::sap {

// A labelled container (tab, menu, tree, group, toolbar, grid, …) around a component.
struct SapContainerContext {
  std::string role;
  // Its trimmed text, else its trimmed name.
  std::string label;
  std::string id;

  friend bool operator==(const SapContainerContext&, const SapContainerContext&) = default;
};

struct SapHit {
  // The component, without its children.
  SapComponent component;
  std::string window_title;
  std::optional<SapContainerContext> container;
};

// The smallest component of the windows (the active one first) that contains the point; of equal
// areas the one visited later wins, and a window only when nothing inside any window contains it.
std::optional<SapHit> sap_hit_test(const std::vector<SapComponent>& windows, Point point);

struct SapPointAnswer {
  SapHit hit;
  // What the spy and the recorder show of it, its container as `within`.
  uia::ElementDescription description;
  // Matches of the proposed query without the container, and with it when the hit has one.
  std::size_t count = 0;
  std::optional<std::size_t> count_within;
};

// None without a session or when no component contains the point.
std::optional<SapPointAnswer> sap_component_at(platform::SapScripting& scripting, Point point);

}  // namespace tav::desktop::sap
