/*
 * Decides whether an element can take a planned action now, testing visibility, enabled state,
 * read-only state, steadiness and cover in that order and reporting the first obstacle met.
 * element_readiness drives the sequence and reads the visible rectangle through the handle table
 * again after scrolling and after a short wait, so changes between reads show up. The cover tests
 * compare the top-level window at a point with the element's own, then use climbs and subtree
 * searches to tell a foreign window from one that also holds the element. covering_window makes
 * that judgement for windows alone and neither scrolls, waits nor changes focus.
 */
#include "desktop/element/element_readiness.h"

#include <chrono>
#include <utility>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "desktop/element/actions.h"
#include "desktop/element/click_fill.h"
#include "desktop/element/handles.h"
#include "desktop/element/roles.h"
#include "desktop/element/search.h"

namespace tav::desktop::uia {

namespace {

// Gap between the two rectangle reads that detect movement. An element that is back at the same
// rectangle when the gap ends counts as still.
constexpr auto kSettle = std::chrono::milliseconds(40);
constexpr int kMaxNamedParents = 8;
constexpr std::size_t kMaxSubtree = 2000;

std::string role_of(const UiElement& element) {
  return std::string(control_type_role(current_int(element, property::kControlType)));
}

std::string trimmed_name(const UiElement& element) {
  return std::string(text::trim_white_space(current_text(element, property::kName).value_or("")));
}

}  // namespace

// Looks for a name in widening circles: the element's own, then a descendant's for roles that take
// one, then the nearest named ancestor within eight steps. An unnamed image in an unnamed pane in
// a window named "Tools" gives { role: "image" } in { role: "window", name: "Tools" }.
std::string describe_covering(const UiElement& element) {
  std::string role = role_of(element);
  std::string name = trimmed_name(element);
  if (name.empty() && takes_descendant_text(role)) name = descendant_text(element).value_or("");
  if (!name.empty())
    return "{ role: " + text::json_quoted(role) + ", name: " + text::json_quoted(name) + " }";
  auto up = element.parent(View::Control);
  for (int step = 0; step < kMaxNamedParents && up && up.value(); ++step) {
    ElementRef parent = std::move(up.value());
    std::string parent_name = trimmed_name(*parent);
    if (!parent_name.empty()) {
      return "{ role: " + text::json_quoted(role) + " } in { role: " + text::json_quoted(role_of(*parent)) +
             ", name: " + text::json_quoted(parent_name) + " }";
    }
    // The previous result was moved from, so it has to be replaced before the loop condition looks
    // at it again.
    up = parent->parent(View::Control);
  }
  return "{ role: " + text::json_quoted(role) + " }";
}

std::uint64_t top_window_of(Desk& desk, const UiElement& element) {
  ElementRef holder;
  const UiElement* at = &element;
  for (int step = 0; step < kMaxWalkSteps && at != nullptr; ++step) {
    std::uint64_t native = 0;
    if (auto handle = at->current(property::kNativeWindowHandle))
      native = as_handle(handle.value()).value_or(0);
    if (native != 0) {
      std::uint64_t root = desk.root_of(native);
      // The native handle itself is returned when the desk reports no root for it, so a result of
      // 0 means the climb met no native window.
      return root != 0 ? root : native;
    }
    auto up = at->parent(View::Raw);
    if (!up || !up.value()) return 0;
    // `holder` owns the ancestor that `at` points to. The next parent is fetched before this
    // assignment because replacing `holder` can release the element just used.
    holder = std::move(up.value());
    at = holder.get();
  }
  return 0;
}

bool is_within(UiaClient& client, const UiElement& start, const UiElement& target) {
  ElementRef holder;
  const UiElement* at = &start;
  for (int step = 0; step < kMaxWalkSteps && at != nullptr; ++step) {
    // A failed comparison counts as "not the same" and the climb goes on. The start element is
    // compared first, so an element is within itself.
    auto same = client.automation().compare(*at, target);
    if (same && same.value()) return true;
    auto up = at->parent(View::Raw);
    if (!up || !up.value()) return false;
    holder = std::move(up.value());
    at = holder.get();
  }
  return false;
}

std::optional<std::size_t> index_in_subtree(UiaClient& client, const UiElement& root,
                                            const UiElement& element) {
  auto all = root.find_all(Scope::Subtree, Condition::always(), std::nullopt);
  if (!all) return std::nullopt;
  // Elements past the limit are not compared, so the occlusion checks treat an element at position
  // 2000 or later like one that is absent. Position 0 is still a hit, since callers test the
  // optional and not the number.
  std::size_t count = std::min(all.value().size(), kMaxSubtree);
  for (std::size_t index = 0; index < count; ++index) {
    auto same = client.automation().compare(*all.value()[index], element);
    if (same && same.value()) return index;
  }
  return std::nullopt;
}

std::optional<std::string> covering_description(UiaClient& client, Desk& desk, const ElementRef& element,
                                                std::uint64_t window, Point point) {
  std::uint64_t at_point = desk.root_window_at(point);
  ElementRef under;
  if (auto found = client.automation().element_from_point(point.x, point.y)) under = std::move(found.value());
  std::uint64_t own = top_window_of(desk, *element);
  // When the climb finds no native window, the window stored with the handle stands in for it.
  if (own == 0) own = window;
  if (at_point != 0 && at_point != own) {
    ElementRef window_element;
    if (auto found = client.automation().element_from_handle(at_point))
      window_element = std::move(found.value());
    // A different top-level window at the point is not yet a cover: if the element is found in
    // that window's own tree, it belongs there and nothing foreign is in the way.
    if (window_element && index_in_subtree(client, *window_element, *element)) return std::nullopt;
    // `under` and `at_point` come from separate queries and may disagree, so the element under the
    // point is described only if it lies in the window found. Otherwise the description falls back
    // to the window's element, then to whatever is under the point, then to the window title.
    if (window_element && under && is_within(client, *under, *window_element))
      return describe_covering(*under);
    if (window_element) return describe_covering(*window_element);
    if (under) return describe_covering(*under);
    if (auto info = desk.window_info(at_point)) return "the window " + text::quoted(info->title);
    return std::string("another window");
  }
  // Inside the same window, a hit on the element's ancestor or descendant is not a cover. For a
  // button, a hit on its inner label passes, while a hit on an overlapping sibling panel is
  // reported.
  if (under && !is_within(client, *under, *element) && !is_within(client, *element, *under)) {
    return describe_covering(*under);
  }
  return std::nullopt;
}

Covering covering_window(UiaClient& client, Desk& desk, std::uint32_t id) {
  auto entry = lookup_handle(client, id);
  if (!entry || entry.value()->kind == HandleEntry::Kind::Text) return {};
  ElementRef element = entry.value()->element;
  std::uint64_t own_window = entry.value()->window;
  auto rect = handle_visible_rect(client, desk, id);
  // An unknown id, a recognised text, a failed read and an empty rectangle all give the default
  // result: not covered, window 0.
  if (!rect || !has_area(rect.value())) return {};
  std::uint64_t found = desk.root_window_at(centre(rect.value()));
  std::uint64_t own = top_window_of(desk, *element);
  if (own == 0) own = own_window;
  if (found == 0 || found == own) return Covering{false, found};
  auto window_element = client.automation().element_from_handle(found);
  // Without an element for the foreign window its tree cannot be searched, so it is taken to be a
  // cover.
  if (!window_element || !window_element.value()) return Covering{true, found};
  if (index_in_subtree(client, *window_element.value(), *element)) return Covering{false, found};
  return Covering{true, found};
}

Outcome<protocol::Readiness> element_readiness(UiaClient& client, Desk& desk, std::uint32_t id,
                                               const protocol::Need& need) {
  TAV_TRY(const HandleEntry* entry, lookup_handle(client, id));
  if (entry->kind == HandleEntry::Kind::Text) return protocol::Readiness{protocol::readiness::Ready{}};
  // Element and window are copied out because `entry` points into the handle table, which is
  // emptied when it is full and a new id is issued.
  ElementRef element = entry->element;
  std::uint64_t window = entry->window;
  TAV_TRY(Rect rect, handle_visible_rect(client, desk, id));
  std::optional<bool> offscreen;
  // Only an explicit true counts as off-screen here; a property that cannot be read does not
  // trigger scrolling.
  if (has_area(rect)) offscreen = current_bool(*element, property::kIsOffscreen);
  if (!has_area(rect) || offscreen == std::optional<bool>(true)) {
    (void)element->scroll_into_view();
    // The outcome of the scroll is ignored, because this fresh rectangle and the off-screen flag
    // read after it decide.
    TAV_TRY(rect, handle_visible_rect(client, desk, id));
    if (!has_area(rect)) return protocol::Readiness{protocol::readiness::Offscreen{}};
    if (current_bool(*element, property::kIsOffscreen) == std::optional<bool>(true)) {
      return protocol::Readiness{protocol::readiness::Offscreen{}};
    }
  }
  if (need.enabled) {
    auto enabled = element->current(property::kIsEnabled);
    if (!enabled) return element_gone_error(enabled.error());
    if (as_bool(enabled.value()) == std::optional<bool>(false))
      return protocol::Readiness{protocol::readiness::Disabled{}};
  }
  // Read-only is tested just for elements with the Value pattern. Others pass this step even when
  // the action needs an editable element.
  if (need.editable && element->has_pattern(pattern::kValue) &&
      current_bool(*element, property::kValueIsReadOnly) == std::optional<bool>(true)) {
    return protocol::Readiness{protocol::readiness::ReadOnly{}};
  }
  // The cases that return skip the wait, the focus change and the cover test below, which matter
  // only when the real pointer is used.
  switch (need.pointer) {
    case protocol::PointerNeed::No:
      return protocol::Readiness{protocol::readiness::Ready{}};
    case protocol::PointerNeed::Click:
      if (prefers_pattern_click(client, *element, id))
        return protocol::Readiness{protocol::readiness::Ready{}};
      break;
    case protocol::PointerNeed::Wheel:
      if (scroll_target(element, 0, 0)) return protocol::Readiness{protocol::readiness::Ready{}};
      break;
    case protocol::PointerNeed::Always:
      break;
  }
  time::sleep_thread_for(desk.clock(), kSettle);
  TAV_TRY(Rect again, handle_visible_rect(client, desk, id));
  // Any difference counts, also one caused by clipping: a left edge at 100 and then at 103 gives
  // Moving, and the caller has to ask again.
  if (again != rect) return protocol::Readiness{protocol::readiness::Moving{}};
  // Focus comes before the cover test so that the point is examined with the window order that
  // focusing leaves behind. A failure to focus ends the check with that failure.
  TAV_TRY(desk.focus_app_window(window));
  if (auto by = covering_description(client, desk, element, window, centre(again))) {
    return protocol::Readiness{protocol::readiness::Covered{std::move(*by)}};
  }
  return protocol::Readiness{protocol::readiness::Ready{}};
}

}  // namespace tav::desktop::uia
