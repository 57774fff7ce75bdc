#include "desktop/element/describe.h"

#include <utility>

#include "base/text/unicode.h"
#include "desktop/element/element_readiness.h"
#include "desktop/element/roles.h"
#include "desktop/element/search.h"

namespace tav::desktop::uia {

namespace {

constexpr int kMaxContainerSteps = 12;

std::string trimmed_property(const UiElement& element, int property) {
  return std::string(text::trim_white_space(current_text(element, property).value_or("")));
}

bool is_container_role(std::string_view role) {
  static constexpr std::array<std::string_view, 13> kContainers{
      "tab",    "pane",    "menu",    "list",    "tree",     "group",   "table",
      "custom", "tabitem", "toolbar", "menubar", "datagrid", "document"};
  for (std::string_view container : kContainers) {
    if (container == role) return true;
  }
  return false;
}

std::optional<Container> find_container(const UiElement& element, std::string_view window_title) {
  auto up = element.parent(View::Control);
  std::string_view title = text::trim_white_space(window_title);
  for (int step = 0; step < kMaxContainerSteps; ++step) {
    if (!up || !up.value()) return std::nullopt;
    ElementRef ancestor = std::move(up.value());
    std::string role(control_type_role(current_int(*ancestor, property::kControlType)));
    std::string name = trimmed_property(*ancestor, property::kName);
    std::string automation_id = trimmed_property(*ancestor, property::kAutomationId);
    if (role == "window" && ascii_lower(name) == ascii_lower(title)) return std::nullopt;
    if (is_container_role(role) && (!name.empty() || !automation_id.empty())) {
      return Container{std::move(role), std::move(name), std::move(automation_id)};
    }
    up = ancestor->parent(View::Control);
  }
  return std::nullopt;
}

}  // namespace

ElementDescription describe_element(UiaClient& /*client*/, const UiElement& element,
                                    const WindowInfo& window) {
  ElementDescription description;
  description.role = std::string(control_type_role(current_int(element, property::kControlType)));
  description.name = trimmed_property(element, property::kName);
  if (description.name.empty() && takes_descendant_text(description.role)) {
    description.name = descendant_text(element).value_or("");
  }
  description.automation_id = trimmed_property(element, property::kAutomationId);
  description.class_name = trimmed_property(element, property::kClassName);
  description.enabled = current_bool(element, property::kIsEnabled);
  if (current_bool(element, property::kIsPassword) != std::optional<bool>(true)) {
    description.value = clip_label(current_text(element, property::kValue), false);
  }
  for (const PatternName& entry : pattern_names()) {
    if (element.has_pattern(entry.pattern)) description.patterns.emplace_back(entry.name);
  }
  if (auto bounds = element.current(property::kBoundingRectangle)) {
    if (auto rect = as_rect(bounds.value())) description.bounds = *rect;
  }
  description.within = find_container(element, window.title);
  description.window = window.title;
  return description;
}

std::optional<PointElement> element_at_point(UiaClient& client, Desk& desk, Point point) {
  auto found = client.automation().element_from_point(point.x, point.y);
  if (!found || !found.value()) return std::nullopt;
  ElementRef element = std::move(found.value());
  std::uint64_t window = top_window_of(desk, *element);
  if (window == 0) window = desk.root_window_at(point);
  if (window == 0) return std::nullopt;
  auto info = desk.window_info(window);
  if (!info) return std::nullopt;
  ElementDescription description = describe_element(client, *element, *info);
  return PointElement{std::move(description), std::move(*info), std::move(element)};
}

InspectedElement inspected_from(const ElementDescription& description) {
  InspectedElement inspected;
  inspected.role = description.role;
  inspected.name = description.name;
  inspected.automation_id = description.automation_id;
  inspected.class_name = description.class_name;
  inspected.window_title = description.window;
  inspected.patterns = description.patterns;
  if (description.within) {
    inspected.window_identity = std::array<std::string, 3>{description.within->role, description.within->name,
                                                           description.within->automation_id};
  }
  inspected.value = description.value;
  inspected.framework = description.source;
  inspected.enabled = description.enabled;
  return inspected;
}

}  // namespace tav::desktop::uia
