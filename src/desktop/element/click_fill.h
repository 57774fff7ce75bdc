// Clicking and filling an element by its id: through a pattern when one does exactly what the
// click means, physically otherwise; through the Value pattern when the field takes it, by the
// keyboard otherwise. Each answers the way it went ("invoke", "expand", "physical"; "value",
// "keyboard").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/element/automation.h"
#include "desktop/element/client.h"

namespace tav::desktop::uia {

// Whether a click on the element should go through its Invoke or ExpandCollapse pattern: not for
// a visible menu item, nor for anything with a Toggle or SelectionItem pattern.
bool prefers_pattern_click(UiaClient& client, const UiElement& element, std::uint32_t id);

Outcome<std::string> click_element(UiaClient& client, Desk& desk, std::uint32_t id, std::uint32_t count,
                                   protocol::MouseButton button);

// `text` empty clears the field.
Outcome<std::string> fill_element(UiaClient& client, Desk& desk, std::uint32_t id, std::string_view text);

}  // namespace tav::desktop::uia
