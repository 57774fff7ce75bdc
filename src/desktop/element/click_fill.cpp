/*
 * Clicks or fills the element behind an id, trying its UI Automation patterns first and real mouse
 * or keyboard input after that. A pattern call that fails is not reported: control falls through
 * to the next way. Before real input, both paths bring the window to the front, and a failure
 * there ends the operation.
 */
#include "desktop/element/click_fill.h"

#include "desktop/element/handles.h"

namespace tav::desktop::uia {

namespace {

constexpr std::int32_t kMenuItem = 50011;

}  // namespace

bool prefers_pattern_click(UiaClient& client, const UiElement& element, std::uint32_t id) {
  bool menu_item = current_int(element, property::kControlType) == std::optional<std::int32_t>(kMenuItem);
  // Only a definite "not offscreen" counts as visible; after a failed read even a menu item may go
  // by pattern.
  if (current_bool(element, property::kIsOffscreen) == std::optional<bool>(false)) {
    auto bounds = handle_bounds(client, id);
    if (bounds && has_area(bounds.value()) && menu_item) return false;
  }
  // Asked before Invoke, so an element offering both Toggle and Invoke is clicked physically.
  if (element.has_pattern(pattern::kToggle)) return false;
  if (element.has_pattern(pattern::kSelectionItem)) return false;
  if (element.has_pattern(pattern::kInvoke)) return true;
  return element.has_pattern(pattern::kExpandCollapse);
}

Outcome<std::string> click_element(UiaClient& client, Desk& desk, std::uint32_t id, std::uint32_t count,
                                   protocol::MouseButton button) {
  if (count < 2 && button == protocol::MouseButton::Left) {
    TAV_TRY(const HandleEntry* entry, lookup_handle(client, id));
    if (entry->kind == HandleEntry::Kind::Element) {
      ElementRef element = entry->element;
      if (prefers_pattern_click(client, *element, id)) {
        if (element->invoke()) return std::string("invoke");
        if (element->has_pattern(pattern::kExpandCollapse)) {
          auto state = current_int(*element, property::kExpandCollapseState);
          // State 1 is expanded, so it collapses; any other state, or an unreadable one, expands.
          auto changed = state == std::optional<std::int32_t>(1) ? element->collapse() : element->expand();
          if (changed) return std::string("expand");
        }
      }
    }
  }
  // Recognised texts, right clicks and double clicks also arrive here.
  TAV_TRY(Point point, click_point(client, desk, id));
  TAV_TRY(std::uint64_t window, handle_window(client, id));
  TAV_TRY(desk.focus_app_window(window));
  TAV_TRY(desk.click_at(point, count, button));
  return std::string("physical");
}

Outcome<std::string> fill_element(UiaClient& client, Desk& desk, std::uint32_t id, std::string_view text) {
  TAV_TRY(const HandleEntry* entry, lookup_handle(client, id));
  if (entry->kind == HandleEntry::Kind::Text) {
    return protocol::Failure{protocol::FailureKind::Error,
                             "text found by OCR cannot be filled; select the field itself"};
  }
  // The copied reference keeps the element alive through the calls below, whatever happens to its
  // table entry.
  ElementRef element = entry->element;
  std::uint64_t window = entry->window;
  // An unreadable read-only state rules out the Value pattern, just as true does.
  if (element->has_pattern(pattern::kValue) &&
      current_bool(*element, property::kValueIsReadOnly) == std::optional<bool>(false)) {
    if (element->set_value(text)) return std::string("value");
  }
  if (current_bool(*element, property::kIsKeyboardFocusable) != std::optional<bool>(true)) {
    return protocol::Failure{protocol::FailureKind::Error, "the element is not editable"};
  }
  TAV_TRY(desk.focus_app_window(window));
  if (auto focused = element->set_focus(); !focused) return element_gone_error(focused.error());
  // Selecting everything first makes the typed text replace the old content.
  TAV_TRY(desk.press_keys("Control+a"));
  if (!text.empty()) {
    TAV_TRY(desk.type_text(text));
  } else {
    // Typing an empty text would leave the selected content in place, so it is deleted.
    TAV_TRY(desk.press_keys("Delete"));
  }
  return std::string("keyboard");
}

}  // namespace tav::desktop::uia
