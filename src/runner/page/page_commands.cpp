/*
 * Turns page actions into DevTools commands and their answers into step results. Evaluation and
 * mouse events go through page_call on the page's own session, while functions on an element go
 * through call_function_on with the session of the element's frame. The two waits sleep on the
 * gate's clock and read state that changes elsewhere: page_pause reads the flags kept by the page
 * event loop, and wait_selector_state asks the browser anew at each look.
 */
#include "runner/page/page_commands.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/sleep.h"
#include "base/json/members.h"
#include "runner/api/wait_tries.h"

namespace tav::runner::page {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::string waited_seconds(time::MonotonicInstant start, time::MonotonicInstant deadline) {
  return api::asked_seconds(start, deadline) + "s";
}

// A script that throws still gets a successful answer from Runtime.evaluate, with the exception
// under "exceptionDetails". That member is therefore tested before the value; otherwise a throw
// would pass as a result.
asio::awaitable<api::StepResult<json::Value>> page_evaluate(const Page& page, std::string expression) {
  json::Value params{{"expression", std::move(expression)}, {"returnByValue", true}, {"awaitPromise", true}};
  TAV_CO_TRY(auto answer, co_await page_call(page, "Runtime.evaluate", std::move(params)));
  const auto& value = answer;
  if (const auto* details = json::find_member(value, "exceptionDetails")) {
    co_return api::StepError::error("page script: " + exception_text(*details, page));
  }
  if (const auto* returned = json::find_member(json::find_member(value, "result"), "value")) {
    co_return *returned;
  }
  // An undefined result has a type but no "value" member, so an expression such as "void 0" ends
  // here as null.
  co_return json::Value();
}

asio::awaitable<api::StepResult<std::string>> page_url(const Page& page) {
  TAV_CO_TRY(auto value, co_await page_evaluate(page, "location.href"));
  if (value.is_string()) co_return value.get<std::string>();
  co_return std::string();
}

// The ids and arguments are owned by the coroutine, but `function` is only a view, so its text
// must stay alive until the wait ends.
asio::awaitable<api::StepResult<json::Value>> page_call_function(const Page& page, std::string session_id,
                                                                 std::string object_id,
                                                                 std::string_view function,
                                                                 std::vector<json::Value> arguments) {
  // DevTools takes each argument as an object: 5 and "a" become [{"value": 5}, {"value": "a"}].
  // Starting from an explicit array makes an empty list go out as [] and not as null.
  auto call_arguments = json::Value::array();
  for (auto& argument : arguments) {
    json::Value wrapped{{"value", std::move(argument)}};
    call_arguments.push_back(std::move(wrapped));
  }
  auto answer = co_await call_function_on(page, std::move(session_id), std::move(object_id), function,
                                          std::move(call_arguments));
  if (!answer) {
    // The element's document went away since the element was found: the page navigated, maybe by a
    // navigation that the browser committed after the one that the run waited for. An action on it
    // errs; a wait finds the element again on the document that is there now.
    if (answer.error().is_gone()) co_return api::StepError::element_gone();
    co_return frame_gone_error(answer.error());
  }
  co_return std::move(answer).value();
}

asio::awaitable<api::StepResult<json::Value>> element_call(const Page& page, const ElementHandle& element,
                                                           std::string_view function) {
  co_return co_await page_call_function(page, element.session_id, element.object_id, function, {});
}

std::uint32_t mouse_button_bit(api::MouseButton button) {
  switch (button) {
    case api::MouseButton::Left:
      return 1;
    case api::MouseButton::Right:
      return 2;
    case api::MouseButton::Middle:
      return 4;
  }
  // Reached only by a value outside the enumeration, which counts as the left button here and in
  // mouse_button_name alike.
  return 1;
}

std::string_view mouse_button_name(api::MouseButton button) {
  switch (button) {
    case api::MouseButton::Left:
      return "left";
    case api::MouseButton::Right:
      return "right";
    case api::MouseButton::Middle:
      return "middle";
  }
  return "left";
}

json::Value mouse_event_params(std::string_view type, double x, double y, api::MouseButton button,
                               std::uint32_t click_count) {
  json::Value params{{"type", type}, {"x", x}, {"y", y}};
  // A move returns early, so the button and click count passed in are dropped. This is why
  // mouse_move can pass Left and 0 as mere fillers.
  if (type == "mouseMoved") {
    params["button"] = "none";
    return params;
  }
  params["button"] = mouse_button_name(button);
  params["clickCount"] = click_count;
  // "buttons" tells what is held once the event has happened: a right press carries button "right"
  // and buttons 2, and its release carries button "right" and buttons 0.
  params["buttons"] = type == "mousePressed" ? mouse_button_bit(button) : 0u;
  return params;
}

asio::awaitable<api::StepResult<void>> dispatch_mouse_event(const Page& page, std::string_view type, double x,
                                                            double y, api::MouseButton button,
                                                            std::uint32_t click_count) {
  auto params = mouse_event_params(type, x, y, button, click_count);
  TAV_CO_TRY(co_await page_call(page, "Input.dispatchMouseEvent", std::move(params)));
  co_return tav::ok();
}

asio::awaitable<api::StepResult<void>> mouse_move(const Page& page, double x, double y) {
  co_return co_await dispatch_mouse_event(page, "mouseMoved", x, y, api::MouseButton::Left, 0);
}

// With a count of 2 the events are press 1, release 1, press 2, release 2. A count of 0 is raised
// to 1 and still clicks once.
asio::awaitable<api::StepResult<void>> mouse_click(const Page& page, double x, double y,
                                                   api::MouseButton button, std::uint32_t count) {
  const auto clicks = std::max<std::uint32_t>(count, 1);
  for (std::uint32_t click = 1; click <= clicks; ++click) {
    TAV_CO_TRY(co_await dispatch_mouse_event(page, "mousePressed", x, y, button, click));
    TAV_CO_TRY(co_await dispatch_mouse_event(page, "mouseReleased", x, y, button, click));
  }
  co_return tav::ok();
}

asio::awaitable<api::StepResult<void>> page_pause(const Page& page, const api::RunGate& gate) {
  const time::Clock& clock = *gate.clock;
  // The first pause does not depend on the flag: a navigation caused by the input may start only
  // after the input was answered, and a test made at once could find the page idle.
  co_await async::sleep_for(clock, kPausePoll);
  // The page event loop sets `loading` from the main frame's started and stopped events. The test
  // of `closed` is needed because a page that closes in the middle of a load may send no stopped
  // event, which would keep the loop going until the run ends.
  while (page.state->loading.load() && !page.state->closed.load()) {
    if (gate.expired()) co_return api::StepError::stopped();
    co_await async::sleep_for(clock, kPausePoll);
  }
  co_return tav::ok();
}

std::string_view selector_state_name(SelectorState state) {
  switch (state) {
    case SelectorState::Visible:
      return "visible";
    case SelectorState::Attached:
      return "attached";
    case SelectorState::Hidden:
      return "hidden";
  }
  return "visible";
}

asio::awaitable<api::StepResult<std::optional<ElementHandle>>> wait_selector_state(
    const Page& page, const api::ScriptSelector& selector, SelectorState state, Clock::time_point deadline,
    const api::RunGate& gate) {
  using Found = api::StepResult<std::optional<ElementHandle>>;
  const time::Clock& clock = *gate.clock;
  // Taken before the first look, so that the time-out message counts the whole wait.
  const auto start = clock.monotonic_now();
  // One look has two kinds of outcome: a filled optional ends the polling, with an element or with
  // an error, and nullopt asks for another try. The lambda captures by reference, which holds
  // because it lives in this coroutine's frame until poll_tries is done.
  auto look = [&]() -> asio::awaitable<std::optional<Found>> {
    if (gate.expired()) co_return Found(api::StepError::stopped());
    auto found = co_await resolve_frame(page, selector);
    if (!found) co_return Found(frame_gone_error(found.error()));
    auto& element = found.value();
    // An element that is found but not visible satisfies Attached and Hidden and keeps Visible
    // waiting. When nothing is found, only Hidden is satisfied.
    const bool done = [&] {
      switch (state) {
        case SelectorState::Visible:
          return element.has_value() && element->visible;
        case SelectorState::Attached:
          return element.has_value();
        case SelectorState::Hidden:
          return !element.has_value() || !element->visible;
      }
      return false;
    }();
    // For Hidden the result may still hold an element, the invisible one, so callers must not read
    // a filled result as visible.
    if (done) co_return Found(std::move(element));
    co_return std::nullopt;
  };
  auto seen = co_await api::poll_tries(clock, deadline, kSelectorPoll, look);
  if (seen) co_return std::move(*seen);
  co_return api::StepError::fail(fmt::format("{} did not become {} within {}", api::selector_text(selector),
                                             selector_state_name(state), waited_seconds(start, deadline)));
}

}  // namespace tav::runner::page
