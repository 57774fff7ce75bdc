#include "desktop/element/actions.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "desktop/element/handles.h"
#include "desktop/element/roles.h"
#include "desktop/element/search.h"

namespace tav::desktop::uia {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kWait = std::chrono::milliseconds(1000);
constexpr int kMaxCheckClicks = 3;

Outcome<std::string> read_role(const UiElement& element) {
  auto control_type = element.current(property::kControlType);
  if (!control_type) return element_gone_error(control_type.error());
  return std::string(control_type_role(as_int(control_type.value())));
}

// The state through the toggle pattern when asked for, else through the selection item.
std::optional<std::string> state_text(const UiElement& element, bool toggle, bool selection) {
  if (toggle) {
    auto state = current_int(element, property::kToggleState);
    if (!state) return std::nullopt;
    if (*state == 0) return std::string("false");
    if (*state == 1) return std::string("true");
    if (*state == 2) return std::string("mixed");
    return std::nullopt;
  }
  if (selection)
    return std::string(current_bool(element, property::kIsSelected).value_or(false) ? "true" : "false");
  return std::nullopt;
}

double clamp_percent(double percent) { return std::fmin(100.0, std::fmax(0.0, percent)); }

// The new scroll percent of one direction; -1 leaves it.
double next_percent(const UiElement& container, double distance, double current, int view_property,
                    std::int32_t extent) {
  if (distance == 0 || current < 0) return -1;
  double view = current_double(container, view_property).value_or(100);
  if (!std::isfinite(current) || extent <= 0 || view <= 0 || view >= 100) return current;
  return clamp_percent(current + distance / (extent * (100.0 / view - 1)) * 100);
}

}  // namespace

Outcome<ActionTarget> element_for_action(UiaClient& client, std::uint32_t id, std::string_view verb) {
  TAV_TRY(const HandleEntry* entry, lookup_handle(client, id));
  if (entry->kind == HandleEntry::Kind::Text) {
    return protocol::Failure{
        protocol::FailureKind::Error,
        "text found by OCR cannot be " + std::string(verb) + "; select the control itself"};
  }
  return ActionTarget{entry->element, entry->window};
}

std::optional<std::string> checked_text(const UiElement& element) {
  bool toggle = element.has_pattern(pattern::kToggle);
  return state_text(element, toggle, !toggle && element.has_pattern(pattern::kSelectionItem));
}

protocol::Acted acted_with_state(std::string method, std::optional<protocol::Refusal> refused,
                                 const UiElement* element) {
  protocol::Acted acted;
  acted.method = std::move(method);
  acted.refused = std::move(refused);
  if (element != nullptr) acted.checked = checked_text(*element);
  return acted;
}

bool wait_state_change(Desk& desk, const UiElement& element, const std::optional<std::string>& before) {
  const time::MonotonicInstant deadline = desk.clock().monotonic_now() + kWait;
  while (true) {
    bool toggle = element.has_pattern(pattern::kToggle);
    bool selection = !toggle && element.has_pattern(pattern::kSelectionItem);
    std::optional<std::string> now = state_text(element, toggle, selection);
    if (now && now != before) return true;
    if (!now && before) return true;
    if (desk.clock().monotonic_now() >= deadline) return false;
    time::sleep_thread_for(desk.clock(), kPoll);
  }
}

Outcome<protocol::Acted> check_element(UiaClient& client, Desk& desk, std::uint32_t id, bool checked,
                                       bool click) {
  TAV_TRY(ActionTarget target, element_for_action(client, id, "checked"));
  const UiElement& element = *target.element;
  TAV_TRY(std::string role, read_role(element));
  bool toggle = element.has_pattern(pattern::kToggle);
  bool selection = !toggle && role == "radiobutton" && element.has_pattern(pattern::kSelectionItem);
  if (!toggle && !selection) {
    std::string class_name = current_text(element, property::kClassName).value_or("");
    return acted_with_state("none", protocol::Refusal{protocol::refusal::Kind{role, class_name}}, nullptr);
  }
  std::string wanted = checked ? "true" : "false";
  std::optional<std::string> now = state_text(element, toggle, selection);
  if (now == wanted) return acted_with_state("none", std::nullopt, &element);
  if (!checked && selection) {
    protocol::Acted acted = acted_with_state("none", protocol::Refusal{protocol::refusal::Radio{}}, nullptr);
    acted.checked = state_text(element, toggle, selection);
    return acted;
  }
  if (!click) return acted_with_state("none", std::nullopt, &element);
  for (int clicks = 0; clicks < kMaxCheckClicks; ++clicks) {
    std::optional<std::string> before = state_text(element, toggle, selection);
    if (before == wanted) break;
    TAV_TRY(Point point, click_point(client, desk, id));
    TAV_TRY(std::uint64_t window, handle_window(client, id));
    TAV_TRY(desk.focus_app_window(window));
    TAV_TRY(desk.click_at(point, 1, protocol::MouseButton::Left));
    if (!wait_state_change(desk, element, before)) break;
  }
  protocol::Acted acted;
  acted.method = "click";
  acted.checked = state_text(element, toggle, selection);
  return acted;
}

ElementRef scroll_target(const ElementRef& element, double x, double y) {
  ElementRef at = element;
  for (int step = 0; step < kMaxWalkSteps && at; ++step) {
    if (at->has_pattern(pattern::kScroll)) {
      bool horizontal = current_bool(*at, property::kHorizontallyScrollable).value_or(false);
      bool vertical = current_bool(*at, property::kVerticallyScrollable).value_or(false);
      bool fits = (x != 0 && horizontal && (y == 0 || vertical)) || (x == 0 && y != 0 && vertical) ||
                  (x == 0 && y == 0 && (horizontal || vertical));
      if (fits) return at;
    }
    auto up = at->parent(View::Control);
    at = up ? up.value() : nullptr;
  }
  return nullptr;
}

std::int32_t wheel_amount(double distance) {
  double amount = std::round(distance * 1.2);
  if (std::isnan(amount)) return 0;
  return static_cast<std::int32_t>(std::fmin(12000.0, std::fmax(-12000.0, amount)));
}

Outcome<protocol::Acted> scroll_element(UiaClient& client, Desk& desk, std::optional<std::uint32_t> id,
                                        double x, double y) {
  ElementRef start;
  std::uint64_t window = 0;
  std::optional<WindowInfo> target_window;
  if (id) {
    TAV_TRY(ActionTarget target, element_for_action(client, *id, "scrolled"));
    start = std::move(target.element);
    window = target.window;
  } else {
    TAV_TRY(WindowInfo info, desk.app_target_window());
    window = info.handle;
    auto focused = client.automation().focused_element();
    if (focused && focused.value()) {
      const UiElement& candidate = *focused.value();
      auto pid = current_int(candidate, property::kProcessId);
      auto bounds = candidate.current(property::kBoundingRectangle);
      if (pid && static_cast<std::uint32_t>(*pid) == info.process_id && bounds && as_rect(bounds.value())) {
        Rect overlap = intersect(*as_rect(bounds.value()), info.bounds);
        if (overlap.width > 0 && overlap.height > 0) start = focused.value();
      }
    }
    if (!start) {
      auto element = client.automation().element_from_handle(info.handle);
      if (!element) return element_gone_error(element.error());
      if (!element.value())
        return protocol::Failure{protocol::FailureKind::Fail, "the element is no longer there"};
      start = std::move(element.value());
    }
    target_window = std::move(info);
  }

  if (ElementRef container = scroll_target(start, x, y)) {
    Rect extent;
    if (auto bounds = container->current(property::kBoundingRectangle); bounds && as_rect(bounds.value())) {
      extent = *as_rect(bounds.value());
    }
    double horizontal = current_double(*container, property::kHorizontalScrollPercent).value_or(-1);
    double vertical = current_double(*container, property::kVerticalScrollPercent).value_or(-1);
    double next_h = next_percent(*container, x, horizontal, property::kHorizontalViewSize, extent.width);
    double next_v = next_percent(*container, y, vertical, property::kVerticalViewSize, extent.height);
    if (container->set_scroll_percent(next_h, next_v))
      return protocol::Acted{"scroll", std::nullopt, std::nullopt, {}};
  }

  Rect area;
  if (id) {
    TAV_TRY(area, handle_visible_rect(client, desk, *id));
  } else {
    auto bounds = start->current(property::kBoundingRectangle);
    if (!bounds) return element_gone_error(bounds.error());
    area = as_rect(bounds.value()).value_or(Rect{});
  }
  if (auto info = desk.window_info(window)) area = intersect(area, info->bounds);
  if (!has_area(area))
    return protocol::Failure{protocol::FailureKind::Fail,
                             "the element has no area on screen to turn the wheel over"};
  TAV_TRY(desk.focus_app_window(window));
  TAV_TRY(desk.wheel_at(centre(area),
                        protocol::WheelTurn{.horizontal = wheel_amount(x), .vertical = -wheel_amount(y)}));
  return protocol::Acted{"wheel", std::nullopt, std::nullopt, {}};
}

Outcome<bool> press_in_window(UiaClient& client, Desk& desk, const WindowInfo& window,
                              const protocol::Query& query) {
  TAV_TRY(auto found, find_first(client, query, std::vector<WindowInfo>{window}, 0));
  if (!found) return false;
  UiElement& element = *found->element;
  if (element.has_pattern(pattern::kInvoke) && element.invoke()) return true;
  TAV_TRY(Rect rect, visible_rect(desk, element, window.handle));
  if (!has_area(rect)) return false;
  desk.set_foreground_window(window.handle);
  TAV_TRY(desk.click_at(centre(rect), 1, protocol::MouseButton::Left));
  return true;
}

}  // namespace tav::desktop::uia
