/*
 * Turns "is this element ready for input?" into a loop of single tries against a deadline. A try
 * goes from selector to element handle, optionally through a target's own query, then scrolls,
 * asks the page and gives either a point or a state that explains the refusal. The wait retries
 * states and gone errors, passes other errors on, and words the last state as the failure. The
 * pointer check wraps that wait: it moves the mouse onto the point found and runs one more try to
 * see that the element is still there. Both loops measure against the same absolute deadline, so
 * repeated rounds do not extend it.
 */
#include "runner/input/actionability.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "base/json/members.h"
#include "runner/cdp/connection.h"
#include "runner/input/frame_points.h"
#include "runner/input/internal/actionable_wait.h"
#include "runner/input/internal/input_functions.h"
#include "runner/input/internal/page_input.h"
#include "runner/page/page_commands.h"

namespace tav::runner::input {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Every try gets at least this long, even past the deadline.
constexpr auto kMinTryTime = 100ms;
// The pauses after a try: after the first, after a moving/unrendered/detached state or the second
// try, and otherwise.
constexpr auto kFirstPause = 20ms;
constexpr auto kShortPause = 50ms;
constexpr auto kLongPause = 100ms;
// Unrendered answers in a row after which a frame that renders nothing is accepted.
constexpr std::uint32_t kUnrenderedStreak = 3;
// Between pointer attempts.
constexpr auto kPointerPause = 50ms;
// How far (CSS pixels) the element may have moved between the wait and the re-check.
constexpr double kPointerTolerance = 0.5;

// Clamped at zero, so that a passed deadline gives callers an empty pause and not a negative
// duration.
Clock::duration time_left(const time::Clock& clock, time::MonotonicInstant deadline) {
  const auto left = deadline - clock.monotonic_now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

// The time limit of one try: until the later of the deadline and now + 100 ms.
Clock::duration try_limit(const time::Clock& clock, time::MonotonicInstant deadline) {
  // With 2 s left a try gets 2 s; with 30 ms left, or none, it gets 100 ms. A wait can therefore
  // end up to about 100 ms after its deadline.
  return std::max(time_left(clock, deadline), Clock::duration(kMinTryTime));
}

// `prior` is the number of tries finished before the one just made. A covered element is retried
// after 20, 50, 100, 100 ms and so on; a moving one after 20, 50, 50 ms, since such states tend to
// pass quickly.
Clock::duration pause_after(std::uint32_t prior, ActionableKind kind) {
  if (prior == 0) return kFirstPause;
  if (kind == ActionableKind::Moving || kind == ActionableKind::Unrendered ||
      kind == ActionableKind::Detached) {
    return kShortPause;
  }
  if (prior == 1) return kShortPause;
  return kLongPause;
}

// Used as an error and not as a state, so that the wait ends at once: waiting does not turn the
// wrong element into a field. The doubled braces are fmt's escape for literal ones.
api::StepError not_editable_error(const ActionableState& state, std::string_view description) {
  return api::StepError::error(fmt::format(
      "the element is not editable: {} matched a <{}> (role {}); select the field itself, e.g. {{ role: "
      "\"textbox\", name: … }}",
      description, state.tag, state.role));
}

// The runner's own query on the resolved element: the object it returns is the element to check.
asio::awaitable<page::FrameResult<std::optional<page::ElementHandle>>> run_target_query(
    const page::Page& page, page::ElementHandle element, const TargetQuery& query) {
  json::Value argument = json::Value::object();
  argument["value"] = query.argument;
  json::Value arguments = json::Value::array();
  arguments.push_back(std::move(argument));
  // `returnByValue` is left out on purpose of the result: the protocol then answers with a
  // reference to the object, whose `objectId` the later calls need.
  json::Value params = json::Value::object();
  params["objectId"] = element.object_id;
  params["functionDeclaration"] = query.function;
  params["arguments"] = std::move(arguments);
  auto answer = co_await cdp::send_command(page.connection, element.session_id, "Runtime.callFunctionOn",
                                           std::move(params));
  if (!answer) co_return page::frames_error(answer.error());
  const auto& value = answer.value();
  // Points into `answer`, which stays alive in this coroutine until the id is copied below. A
  // function that returns null yields no `objectId`, so the pointer stays null and the caller
  // reports that no element matches.
  const json::Value* object_id = nullptr;
  if (value.is_object()) {
    const auto result = value.find("result");
    if (result != value.end() && result->is_object()) {
      const auto id = result->find("objectId");
      if (id != result->end() && id->is_string()) object_id = &*id;
    }
  }
  if (object_id == nullptr) co_return std::nullopt;
  // The handle keeps the session and frame of the selector's element; just the object changes.
  // `visible` described the old element, so it is set to true and the page check decides about the
  // new one.
  element.object_id = object_id->get<std::string>();
  element.visible = true;
  co_return element;
}

// The probe of one pointer attempt: confirmed, or the listener's answer (null when none came).
struct ProbeOutcome {
  bool confirmed = false;
  json::Value answer;
};

// One round of listener, mouse move, listener's answer and re-check. An element that is gone on
// the way gives an unconfirmed outcome, which makes `verify_pointer` start over from the wait;
// other errors end the whole action.
asio::awaitable<api::StepResult<ProbeOutcome>> probe_pointer(const page::Page& page,
                                                             const ElementTarget& target,
                                                             ActionableOptions options,
                                                             const ActionablePoint& point) {
  const page::ElementHandle& element = point.element;
  // The listener has to be in place before the mouse moves, or the event of that move would go
  // unseen.
  auto installed = co_await page::call_function_on(page, element.session_id, element.object_id,
                                                   input_functions::pointer_install(), json::Value::array());
  if (!installed) {
    if (installed.error().is_gone()) co_return ProbeOutcome{};
    co_return frame_gone_error(installed.error());
  }
  if (auto moved = co_await internal::mouse_move(page, point.x, point.y, false); !moved) {
    co_return moved.error();
  }
  auto read = co_await page::call_function_on(page, element.session_id, element.object_id,
                                              input_functions::pointer_read(), json::Value::array());
  if (!read) {
    if (read.error().is_gone()) co_return ProbeOutcome{};
    co_return frame_gone_error(read.error());
  }
  ProbeOutcome outcome{.confirmed = false, .answer = std::move(read).value()};
  // The type is tested before the value is read, so a missing or non-boolean "ok" counts as not
  // reached.
  const bool reached = outcome.answer.is_object() && outcome.answer.contains("ok") &&
                       outcome.answer["ok"].is_boolean() && outcome.answer["ok"].get<bool>();
  if (!reached) co_return outcome;
  // The re-check need not watch two animation frames for movement: comparing its point with the
  // earlier one shows whether the element moved.
  ActionableOptions again = options;
  again.stable = false;
  again.unrendered = false;
  auto checked = co_await check_actionable(page, target, again);
  if (!checked) {
    // The outcome returned here still carries "ok": true, so at the deadline the message is "is
    // still moving".
    if (checked.error().is_gone()) co_return outcome;
    co_return frame_gone_error(checked.error());
  }
  // Both axes must be within the tolerance, and the bound itself is excluded: for a point at x =
  // 100, a re-check at 100.4 confirms and one at 100.5 does not. A state in place of a point
  // leaves the outcome unconfirmed.
  if (const auto* ready = std::get_if<ActionablePoint>(&checked.value())) {
    outcome.confirmed =
        std::abs(ready->x - point.x) < kPointerTolerance && std::abs(ready->y - point.y) < kPointerTolerance;
  }
  co_return outcome;
}

// "ok" is looked at first: when it is true the move did arrive, so what failed was the re-check of
// the position. A null answer, as left by a timeout or a gone element, falls through to the last
// message.
std::string pointer_failure_message(const json::Value& answer, std::string_view description,
                                    const api::SecretMask& secrets) {
  if (answer.is_object()) {
    if (json::is_true_member(answer, "ok")) return fmt::format("{} is still moving", description);
    if (auto by = hit_description(json::find_member(answer, "by"), secrets)) {
      return fmt::format("{} is covered by {}", description, *by);
    }
  }
  return fmt::format("{} does not receive pointer events (the browser sends them elsewhere)", description);
}

}  // namespace

// For example {"tag": "div", "id": {"text": "menu"}} becomes <div id="menu">; an attribute without
// a text is left out altogether.
std::optional<std::string> hit_description(const json::Value* by, const api::SecretMask& secrets) {
  if (by == nullptr) return std::nullopt;
  if (by->is_string()) return by->get<std::string>();
  if (!by->is_object()) return std::nullopt;
  const auto head = [&](std::string_view member) -> std::optional<std::string> {
    const json::Value* part = json::find_member(*by, member);
    const std::string* text = json::find_text_member(part, "text");
    if (text == nullptr) return std::nullopt;
    // `part` may be dereferenced here because a text was found in it. The cut mark is read per
    // head, since the id may be whole while the class was shortened.
    return secrets.mask(*text, json::is_true_member(*part, "cut") ? api::TextEnd::Cut : api::TextEnd::Whole);
  };
  std::string described = "<" + json::text_or_empty(*by, "tag");
  if (auto id = head("id")) described += fmt::format(" id=\"{}\"", *id);
  if (auto cls = head("cls")) described += fmt::format(" class=\"{}\"", *cls);
  return described + ">";
}

json::Value actionable_options_json(const ActionableOptions& options) {
  json::Value value = json::Value::object();
  value["editable"] = options.editable;
  value["enabled"] = options.enabled;
  value["hit"] = options.hit;
  value["label"] = options.label;
  value["stable"] = options.stable;
  value["unrendered"] = options.unrendered;
  return value;
}

// Without a query, `check_actionable` relies on the visibility that resolving the selector
// reported.
ElementTarget target_from_selector(const api::ScriptSelector& selector) {
  return ElementTarget{
      .description = api::selector_text(selector), .query = std::nullopt, .selector = selector};
}

// Only "ok" fills in the point, so {"state": "ok", "x": 12.5} reads as 12.5, 0. Unknown texts end
// up as a state that is retried, not as an error.
ActionableState read_actionable_state(const json::Value& answer, const api::SecretMask& secrets) {
  const std::string state = json::text_or_empty(answer, "state");
  ActionableState read;
  if (state == "ok") {
    read.kind = ActionableKind::Ok;
    read.x = json::number_member(answer, "x").value_or(0);
    read.y = json::number_member(answer, "y").value_or(0);
  } else if (state == "hidden") {
    read.kind = ActionableKind::Hidden;
  } else if (state == "disabled") {
    read.kind = ActionableKind::Disabled;
  } else if (state == "readonly") {
    read.kind = ActionableKind::ReadOnly;
  } else if (state == "moving") {
    read.kind = ActionableKind::Moving;
  } else if (state == "unrendered") {
    read.kind = ActionableKind::Unrendered;
  } else if (state == "covered" || state == "nopointer") {
    read.kind = state == "covered" ? ActionableKind::Covered : ActionableKind::NoPointer;
    // The fallback keeps the messages complete, as both kinds print `by`.
    read.by = hit_description(json::find_member(answer, "by"), secrets).value_or("another element");
  } else if (state == "outside") {
    read.kind = ActionableKind::Outside;
  } else if (state == "not-editable") {
    read.kind = ActionableKind::NotEditable;
    // A missing tag becomes "?", while an empty one stays empty; for the role, missing and empty
    // both become "none".
    read.tag = json::find_text_member(answer, "tag") != nullptr ? json::text_or_empty(answer, "tag") : "?";
    read.role = json::text_or_empty(answer, "role");
    if (read.role.empty()) read.role = "none";
  } else {
    read.kind = ActionableKind::Detached;
  }
  return read;
}

// The switch has no default, so compilers can warn when a new kind is not handled; the return
// after it serves values outside the enumeration.
std::string actionable_failure_message(const ActionableState& state, std::string_view description) {
  switch (state.kind) {
    case ActionableKind::NoElement:
      return fmt::format("no element matches {}", description);
    case ActionableKind::Hidden:
      return fmt::format("no visible element matches {}", description);
    case ActionableKind::Disabled:
      return fmt::format("{} is disabled", description);
    case ActionableKind::ReadOnly:
      return fmt::format("{} is read-only", description);
    case ActionableKind::Moving:
    case ActionableKind::Unrendered:
    case ActionableKind::Ok:
      return fmt::format("{} is still moving", description);
    case ActionableKind::Covered:
      return fmt::format("{} is covered by {}", description, state.by);
    case ActionableKind::NoPointer:
      return fmt::format("{} does not receive pointer events (they reach {})", description, state.by);
    case ActionableKind::Outside:
      return fmt::format("{} cannot be scrolled into view", description);
    case ActionableKind::Detached:
    case ActionableKind::NotEditable:
      return fmt::format("{} was detached from the page on every try", description);
    case ActionableKind::NoAnswer:
      return fmt::format("{}: the page did not answer within the action wait", description);
  }
  return fmt::format("{} was detached from the page on every try", description);
}

// The result has three levels: an error (gone or failed), a state worth retrying, or the point.
// The steps run from cheap to costly, and the first obstacle ends the try.
asio::awaitable<page::FrameResult<CheckOutcome>> check_actionable(const page::Page& page,
                                                                  const ElementTarget& target,
                                                                  ActionableOptions options) {
  auto resolved = co_await page::resolve_frame(page, target.selector);
  if (!resolved) co_return resolved.error();
  if (!resolved.value()) co_return ActionableState{.kind = ActionableKind::NoElement};
  page::ElementHandle element = std::move(*resolved.value());
  // With a query, the visibility of the selector's element is not consulted, because the element
  // meant may be a different one. Without a query, an invisible element ends the try before
  // anything is scrolled.
  if (target.query) {
    auto queried = co_await run_target_query(page, std::move(element), *target.query);
    if (!queried) co_return queried.error();
    if (!queried.value()) co_return ActionableState{.kind = ActionableKind::NoElement};
    element = std::move(*queried.value());
  } else if (!element.visible) {
    co_return ActionableState{.kind = ActionableKind::Hidden};
  }
  // Scrolling comes before the page check because the point is given in viewport coordinates,
  // which a later scroll would shift.
  if (auto scrolled = co_await scroll_into_view(page, element); !scrolled) co_return scrolled.error();

  json::Value arguments = json::Value::array();
  json::Value argument = json::Value::object();
  argument["value"] = actionable_options_json(options);
  arguments.push_back(std::move(argument));
  auto answer = co_await page::call_function_on(page, element.session_id, element.object_id,
                                                input_functions::actionable_check(), std::move(arguments));
  if (!answer) co_return answer.error();
  ActionableState state = read_actionable_state(answer.value(), page.state->secrets());
  if (state.kind == ActionableKind::NotEditable) {
    co_return page::FrameError::failed(not_editable_error(state, target.description));
  }
  if (state.kind != ActionableKind::Ok) co_return state;
  // An element without a frame label needs no translation: its frame's viewport is the page's.
  if (!element.frame_label)
    co_return ActionablePoint{.element = std::move(element), .x = state.x, .y = state.y};

  auto carried = co_await point_in_element(page, element, state.x, state.y, options.hit);
  if (!carried) co_return carried.error();
  // Carrying the point outwards can itself find an obstacle; that state goes back like one from
  // the page function, so the wait retries it.
  if (auto* not_ready = std::get_if<ActionableState>(&carried.value())) co_return std::move(*not_ready);
  const auto& point = std::get<ActionablePoint>(carried.value());
  // The coordinates come from the carried point, but the handle is the one resolved above.
  co_return ActionablePoint{.element = std::move(element), .x = point.x, .y = point.y};
}

namespace internal {

// The loop knows the try just as a callable, so it holds the timing rules apart from any page.
// Unless the control has expired, at least one try is made, even when the deadline has already
// passed.
asio::awaitable<api::StepResult<ActionablePoint>> wait_with(time::MonotonicInstant deadline,
                                                            engine::RunControl& control,
                                                            std::string_view description,
                                                            ActionableOptions options, CheckTry try_once) {
  const time::Clock& clock = *control.clock();
  std::uint32_t attempts = 0;
  std::uint32_t unrendered_streak = 0;
  std::optional<ActionableState> last;
  while (true) {
    // Tested ahead of the try, so an expired run ends as a stop and not as a failure blamed on the
    // element.
    if (control.expired()) co_return api::StepError::stopped();
    ActionableOptions these = options;
    // Overrides whatever the caller set. After three unrendered tries in a row the fourth is sent
    // with the flag on; if that one reports another state, the streak falls to 0 and the next try
    // is strict again.
    these.unrendered = unrendered_streak >= kUnrenderedStreak;
    const auto limit = try_limit(clock, deadline);
    auto attempt = try_once(these);
    auto outcome = co_await async::with_timeout(clock, std::move(attempt), limit);

    ActionableState state;
    // A try that timed out repeats the previous state, so that "covered by" is not replaced by the
    // vaguer "did not answer". The repeated state also counts for the pause and the unrendered
    // streak.
    if (!outcome) {
      // Abandoned: its answer, should one still come, finds nothing waiting and is dropped.
      state = last ? *last : ActionableState{.kind = ActionableKind::NoAnswer};
    } else if (auto& checked = outcome.value(); !checked) {
      // A gone error means that the frame or node was replaced during the try, which a fresh
      // resolve may cure, so it is treated as detached.
      if (!checked.error().is_gone()) co_return frame_gone_error(checked.error());
      state = ActionableState{.kind = ActionableKind::Detached};
    } else if (auto* ready = std::get_if<ActionablePoint>(&checked.value())) {
      co_return std::move(*ready);
    } else {
      state = std::get<ActionableState>(checked.value());
    }

    // The deadline is looked at after the result, so an element found ready during the extra 100
    // ms still succeeds.
    if (clock.monotonic_now() >= deadline)
      co_return api::StepError::fail(actionable_failure_message(state, description));
    const std::uint32_t prior = attempts;
    ++attempts;
    unrendered_streak = state.kind == ActionableKind::Unrendered ? unrendered_streak + 1 : 0;
    // The pause is cut at the deadline: with 30 ms left a pause of 100 ms becomes 30 ms, after
    // which one last try follows.
    const auto pause = std::min(pause_after(prior, state.kind), time_left(clock, deadline));
    last = std::move(state);
    co_await async::sleep_for(clock, pause);
  }
}

}  // namespace internal

asio::awaitable<api::StepResult<ActionablePoint>> wait_actionable(time::MonotonicInstant deadline,
                                                                  const page::Page& page,
                                                                  engine::RunControl& control,
                                                                  const ElementTarget& target,
                                                                  ActionableOptions options) {
  // The lambda is no coroutine itself; it just starts one, which refers to `page` and `target`
  // directly. Those two must therefore live until the wait has finished.
  internal::CheckTry try_once = [&page, &target](ActionableOptions these) {
    return check_actionable(page, target, these);
  };
  co_return co_await internal::wait_with(deadline, control, target.description, options, std::move(try_once));
}

asio::awaitable<api::StepResult<ActionablePoint>> verify_pointer(time::MonotonicInstant deadline,
                                                                 const page::Page& page,
                                                                 engine::RunControl& control,
                                                                 const ElementTarget& target,
                                                                 ActionableOptions options) {
  const time::Clock& clock = *control.clock();
  while (true) {
    auto waited = co_await wait_actionable(deadline, page, control, target, options);
    if (!waited) co_return waited.error();
    // Kept as a local because the probe holds a reference to it while it runs.
    ActionablePoint point = std::move(waited).value();

    const auto limit = try_limit(clock, deadline);
    auto probe = probe_pointer(page, target, options, point);
    auto probed = co_await async::with_timeout(clock, std::move(probe), limit);
    // Stays null when the probe timed out, which at the deadline gives the message that the
    // browser sends the events elsewhere.
    json::Value answer;
    if (probed) {
      auto& outcome = probed.value();
      if (!outcome) co_return outcome.error();
      // Gives the point the mouse was moved to, not the re-check's, which may differ by a fraction
      // of a pixel.
      if (outcome.value().confirmed) co_return point;
      answer = std::move(outcome.value().answer);
    }
    if (clock.monotonic_now() >= deadline) {
      co_return api::StepError::fail(
          pointer_failure_message(answer, target.description, page.state->secrets()));
    }
    // The next round begins with a complete wait, since the element may have been covered, moved
    // or replaced in the meantime.
    co_await async::sleep_for(clock, std::min(Clock::duration(kPointerPause), time_left(clock, deadline)));
  }
}

}  // namespace tav::runner::input
