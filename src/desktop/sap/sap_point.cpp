/*
 * Finds the SAP component under a screen point and describes it together with how many components
 * the same description would match. The session's windows are read once, and both the hit test and
 * the counts work on that snapshot, so they agree with each other. The hit test walks every tree
 * and keeps the smallest component containing the point, along with its nearest labelled
 * container.
 */
#include "desktop/sap/sap_point.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/text/unicode.h"
#include "desktop/sap/sap_tree.h"
#include "desktop/sap/sap_views.h"

namespace tav::desktop::sap {
namespace {

// `component` and `title` borrow from the window trees, so a best hit is valid only while those
// exist.
struct SapBestHit {
  const SapComponent* component = nullptr;
  std::string_view title;
  std::optional<SapContainerContext> container;
  std::int64_t area = 0;
};

bool is_sap_container_role(std::string_view role) {
  static constexpr std::array<std::string_view, 8> kSapContainerRoles{
      "tab", "menu", "tree", "group", "tabitem", "toolbar", "menubar", "datagrid"};
  return std::find(kSapContainerRoles.begin(), kSapContainerRoles.end(), role) != kSapContainerRoles.end();
}

void hit_test_sap(const SapComponent& component, std::string_view title,
                  const std::optional<SapContainerContext>& context, Point point,
                  std::optional<SapBestHit>& best) {
  const std::string role = sap_role_of(component.type, component.sub_type);
  if (component.has_area() && component.bounds.contains(point)) {
    // Widened before multiplying, so that the product is formed in 64 bits.
    const std::int64_t area = static_cast<std::int64_t>(component.bounds.width) * component.bounds.height;
    // With equal areas the later one wins, so a child that fills its parent is preferred. A window
    // is taken only while nothing is held: in an 800x600 window (480000), an 80x20 button (1600)
    // replaces it.
    if (!best || (area <= best->area && role != "window"))
      best = SapBestHit{&component, title, context, area};
  }
  // The component was recorded with the outer context, so it is never its own container. A
  // container without text or name passes the outer context on to its children.
  std::optional<SapContainerContext> inner = context;
  if (is_sap_container_role(role)) {
    std::string_view label = text::trim_white_space(component.text);
    if (label.empty()) label = text::trim_white_space(component.name);
    if (!label.empty()) inner = SapContainerContext{role, std::string(label), component.id};
  }
  // Children are visited even when the parent does not contain the point, as their bounds are
  // tested on their own.
  for (const auto& child : component.children) hit_test_sap(child, title, inner, point, best);
}

}  // namespace

std::optional<SapHit> sap_hit_test(const std::vector<SapComponent>& windows, Point point) {
  std::optional<SapBestHit> best;
  for (const auto& window : windows) hit_test_sap(window, window.text, std::nullopt, point, best);
  if (!best) return std::nullopt;
  // The hit owns copies, so it can outlive `windows`; the children are dropped because the answer
  // concerns this component alone.
  SapHit hit{*best->component, std::string(best->title), best->container};
  hit.component.children.clear();
  return hit;
}

std::optional<SapPointAnswer> sap_component_at(platform::SapScripting& scripting, Point point) {
  const auto session = connect_sap_session(scripting);
  if (!session) return std::nullopt;
  const auto windows = sap_session_windows(*session);
  auto hit = sap_hit_test(windows, point);
  if (!hit) return std::nullopt;
  SapPointAnswer answer;
  std::optional<uia::Container> within;
  if (hit->container)
    within = uia::Container{hit->container->role, hit->container->label, hit->container->id};
  answer.description = sap_inspected_element(hit->component, hit->window_title, std::move(within));
  const uia::InspectedElement inspected = uia::inspected_from(answer.description);
  answer.count = count_sap_matches(windows, uia::query_from_element(inspected, false));
  if (hit->container)
    answer.count_within = count_sap_matches(windows, uia::query_from_element(inspected, true));
  // Moved last, since the description and the counts above still read from `hit`.
  answer.hit = std::move(*hit);
  return answer;
}

}  // namespace tav::desktop::sap
