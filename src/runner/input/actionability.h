// Whether an element can take an action, and the wait until it can.
//
// `check_actionable` makes one try: it resolves the element that a target names, scrolls it into
// view, asks the page (one page function in the element's isolated world) whether the element is
// visible, enabled, editable, stable and topmost at its action point, and reads the answer into an
// `ActionableState`. When the element is ready the try also gives the point, in the page's viewport,
// where the pointer is to act (carried out of child frames, runner/input/frame_points.h).
//
// `wait_actionable` repeats tries until the element is ready or the action's deadline passes, and
// then turns the last state into the one message the test author reads ("X is covered by Y").
// `verify_pointer` goes one step further before a pointer action: it moves the mouse onto the point
// and confirms with a listener in the page that the move reached the element where it still is.
//
// Bounds: every try gets the later of the deadline and now + 100 ms; the pauses between tries are 20,
// 50 or 100 ms; the run's control ends every wait (its deadline or stop flag) with a stop.
//
// Threads: everything runs on the run's task and holds no lock across a DevTools command. A try may
// be dropped at any await (the waits race it against a timer); an answer that arrives afterwards
// finds nothing waiting for it and is dropped by the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "base/time/clock.h"
#include "runner/api/evidence_text.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/engine/run_control.h"
#include "runner/page/frames.h"
#include "runner/page/page.h"
#include "runner/page/selectors.h"

namespace tav::runner::input {

// What the page function checks; sent to the page as one JSON object with these member names.
struct ActionableOptions {
  // The element keeps the same box over two consecutive animation frames.
  bool stable = false;
  // A disabled element (or one inside aria-disabled="true") is not ready.
  bool enabled = false;
  // The element takes typed text and is not read-only.
  bool editable = false;
  // The element, or a label that controls it, is topmost at its action point.
  bool hit = false;
  // An input hidden for its label's sake may be acted on at the label's point.
  bool label = false;
  // A frame that renders no animation frame within 500 ms is not held against the element. Only the
  // wait sets it (after three unrendered tries in a row); callers leave it false.
  bool unrendered = false;

  friend bool operator==(const ActionableOptions&, const ActionableOptions&) = default;
};

// {"editable", "enabled", "hit", "label", "stable", "unrendered"} with the six booleans.
json::Value actionable_options_json(const ActionableOptions& options);

// A page function that picks the element really meant from the one a selector found (the option of
// a list box, for instance), with its one JSON argument.
struct TargetQuery {
  std::string function;
  json::Value argument;
};

// The element an action names.
struct ElementTarget {
  // Names the element in every message: the selector's text form, or a text the caller composes.
  std::string description;
  // Run on the element that `selector` finds; the object it returns is the element to check.
  std::optional<TargetQuery> query;
  api::ScriptSelector selector;
};

// The target of an element selector: its text form as description, no query.
ElementTarget target_from_selector(const api::ScriptSelector& selector);

enum class ActionableKind : std::uint8_t {
  NoElement,    // nothing matches the selector, or the target's query gave no element
  Hidden,       // "hidden"
  Disabled,     // "disabled"
  ReadOnly,     // "readonly"
  Moving,       // "moving": the box changed between two animation frames
  Unrendered,   // "unrendered": the element's frame delivered no animation frame within 500 ms
  Covered,      // "covered": another element (`by`) is topmost at the action point
  NoPointer,    // "nopointer": an ancestor (`by`) takes the pointer, the element does not
  Outside,      // "outside": no part of the box lies in the viewport
  Detached,     // "detached", and every state text this program does not know
  NoAnswer,     // no try answered in time (only the wait produces it)
  Ok,           // "ok" at x, y
  NotEditable,  // "not-editable" with the element's tag and role; never retried
};

// The state of one try, as the page (or the runner) reports it.
struct ActionableState {
  ActionableKind kind = ActionableKind::Detached;
  // Covered, NoPointer: the element found at the point ("another element" when the page gave none).
  std::string by;
  // Ok: the point, CSS pixels of the element's frame's viewport (of the page after translation).
  double x = 0;
  double y = 0;
  // NotEditable: the element's lower-case tag ("?" when unknown) and role ("none" when empty).
  std::string tag;
  std::string role;

  friend bool operator==(const ActionableState&, const ActionableState&) = default;
};

// The element that a hit test found, from the page's "by": "nothing", or "<tag id=\"…\" class=\"…\">"
// with the heads of its id (40 characters) and class (60), `secrets` masked in each before they are
// put together, at a head's end too when the page cut it. None when `by` is neither.
std::optional<std::string> hit_description(const json::Value* by, const api::SecretMask& secrets);

// Reads the answer of the actionability (or point) page function: its "state" text decides; x and
// y are read as numbers (0 when missing); an unknown or missing state is `Detached`. The element
// that covers is `hit_description` of "by".
ActionableState read_actionable_state(const json::Value& answer, const api::SecretMask& secrets);

// The element is ready: the resolved element and the point in the page's viewport.
struct ActionablePoint {
  page::ElementHandle element;
  double x = 0;
  double y = 0;

  friend bool operator==(const ActionablePoint&, const ActionablePoint&) = default;
};

// One try: ready, or the state that keeps the element from being ready (never Ok or NotEditable).
using CheckOutcome = std::variant<ActionablePoint, ActionableState>;

// One try of the check. A not-editable element is the error `Failed` ("the element is not
// editable: X matched a <div> (role none); select the field itself, …"); gone frames, nodes and
// sessions are gone errors, which the wait retries. `page` and `target` must outlive the wait.
boost::asio::awaitable<page::FrameResult<CheckOutcome>> check_actionable(const page::Page& page,
                                                                         const ElementTarget& target,
                                                                         ActionableOptions options);

// The message a wait ends with when the deadline passes in `state`, naming the element by
// `description` ("X is covered by Y", "no element matches X", …).
std::string actionable_failure_message(const ActionableState& state, std::string_view description);

// Repeats `check_actionable` until the element is ready or `deadline` passes. The failure at the
// deadline names the last state; an error of a try other than a gone one ends the wait unchanged;
// an expired run control ends it with a stop. `options.unrendered` is the wait's own.
boost::asio::awaitable<api::StepResult<ActionablePoint>> wait_actionable(time::MonotonicInstant deadline,
                                                                         const page::Page& page,
                                                                         engine::RunControl& control,
                                                                         const ElementTarget& target,
                                                                         ActionableOptions options);

// Waits for the element, moves the mouse onto its point and confirms that the move reached it and
// that it has not moved since; repeats from the wait until confirmed or the deadline passes. At the
// deadline: "X is still moving", "X is covered by Y" or "X does not receive pointer events (the
// browser sends them elsewhere)". Leaves the mouse on the point it gives.
boost::asio::awaitable<api::StepResult<ActionablePoint>> verify_pointer(time::MonotonicInstant deadline,
                                                                        const page::Page& page,
                                                                        engine::RunControl& control,
                                                                        const ElementTarget& target,
                                                                        ActionableOptions options);

}  // namespace tav::runner::input
