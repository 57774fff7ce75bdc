// The element actions of browser tests: click, hover, fill, clear, check, select, scroll and drag on
// the element a selector names.
//
// Each action builds the element's target, waits until the element can take the action (the options
// each action needs, runner/input/actionability.h), performs it with DevTools input commands and page
// functions, and, for the actions whose effect the page shows (fill, check, select), reads the page
// back and fails when the page did not keep what was asked. Messages name the element by the
// selector's text form; a value filled as a secret never appears in a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/time/clock.h"
#include "runner/api/evidence_text.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/engine/run_control.h"
#include "runner/page/page.h"

namespace tav::runner::input {

// What an element action does; the surface fills in the data from the script's arguments.
struct ElementAction {
  // Drag the element onto the element `to` names.
  struct Drag {
    api::ScriptSelector to;
  };
  struct Click {
    std::uint32_t count = 1;  // 1 to 3
    api::MouseButton button = api::MouseButton::Left;
  };
  struct Hover {};
  struct Fill {
    std::string text;
    // The text is the value of one of the test's secrets: no message shows it.
    bool secret = false;
    // The run's secrets: a message that shows what the field holds shows it masked, then cut.
    api::SecretMask secrets;
  };
  struct Clear {};
  struct Check {
    bool checked = true;  // the state wanted
  };
  struct Select {
    std::vector<std::string> options;  // the wanted options, in the script's order
  };
  // Turn the mouse wheel over the element by these distances (CSS pixels; positive y scrolls down).
  struct Scroll {
    double x = 0;
    double y = 0;
  };

  std::variant<Drag, Click, Hover, Fill, Clear, Check, Select, Scroll> value;
};

// Performs `action` on the element `selector` names in `page`, every wait ending by `deadline` (and
// the run's control). Gives the label of the element's child frame (none for an element of the
// page's main frame), or the step error: a failure when the page did not do what the step asks, an
// error when the step cannot be carried out as written, a stop when the run is over. `selector` must
// not be an image template. Everything passed by reference must outlive the wait.
boost::asio::awaitable<api::StepResult<std::optional<std::string>>> browser_element_action(
    time::MonotonicInstant deadline, const page::Page& page, engine::RunControl& control,
    const api::ScriptSelector& selector, const ElementAction& action);

}  // namespace tav::runner::input
