// Element actions shared by the worker's element ops: turning an id into an element to act on,
// the `Acted` answer with the element's state, check and scroll, and pressing a control inside a
// window for the dismiss rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/element/automation.h"
#include "desktop/element/client.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/query.h"

namespace tav::desktop::uia {

struct ActionTarget {
  ElementRef element;
  std::uint64_t window = 0;
};

// The element of an id for an action; `verb` ("checked", "scrolled", "selected") names the action
// in the refusal of a recognised text.
Outcome<ActionTarget> element_for_action(UiaClient& client, std::uint32_t id, std::string_view verb);

// The element's checked text now: through its Toggle pattern ("false", "true", "mixed"; none on a
// read error), else its SelectionItem pattern ("false" on a read error), else none.
std::optional<std::string> checked_text(const UiElement& element);

protocol::Acted acted_with_state(std::string method, std::optional<protocol::Refusal> refused,
                                 const UiElement* element);

Outcome<protocol::Acted> check_element(UiaClient& client, Desk& desk, std::uint32_t id, bool checked,
                                       bool click);

// Polls every 50 ms for up to 1 s whether the element's checked state moved away from `before`.
bool wait_state_change(Desk& desk, const UiElement& element, const std::optional<std::string>& before);

// `id` none scrolls the app's focused element or target window. Positive y scrolls down,
// positive x right, in screen pixels.
Outcome<protocol::Acted> scroll_element(UiaClient& client, Desk& desk, std::optional<std::uint32_t> id,
                                        double x, double y);

// The nearest element from `element` up (at most 40) that scrolls in the asked direction.
ElementRef scroll_target(const ElementRef& element, double x, double y);

// Presses the first control matching the query inside the window: true when pressed, false when
// none was found or it has no area.
Outcome<bool> press_in_window(UiaClient& client, Desk& desk, const WindowInfo& window,
                              const protocol::Query& query);

// Rounds half away from zero, limits to ±12000 and converts (NaN gives 0).
std::int32_t wheel_amount(double distance);

}  // namespace tav::desktop::uia
