/*
 * Carries out one user action on a page element: a click, hover, fill, clear, check, selection,
 * scroll or drag. browser_element_action turns the selector into a target, bundles it with the
 * page, the run control and the deadline, and runs act_on_element, which picks the coroutine for
 * the action's variant. Those coroutines first wait for the element to be ready, then send input
 * or call functions inside the page. Fills, checks and list box selections are also read back,
 * because the page may refuse or undo them. Failures travel as StepError values and end the action
 * at the step where they occur; success answers the element's frame label.
 */
#include "runner/input/element_actions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/async/channel.h"
#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "base/json/members.h"
#include "base/text/quote.h"
#include "runner/api/message_text.h"
#include "runner/api/wait_tries.h"
#include "runner/cdp/connection.h"
#include "runner/input/actionability.h"
#include "runner/input/internal/input_functions.h"
#include "runner/input/internal/page_input.h"
#include "runner/input/keyboard.h"
#include "runner/input/options.h"
#include "runner/page/page_commands.h"
#include "runner/page/secret_fields.h"

namespace tav::runner::input {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using internal::call_on_element;

namespace {

// What a step's action answers: the label of the element's child frame.
using ActionResult = api::StepResult<std::optional<std::string>>;

// After a click on a checkbox or a list box option, how long the page has to show the new state,
// and how often it is read meanwhile.
constexpr auto kRereadTime = 1s;
constexpr auto kRereadPause = 50ms;
// Scrolling: between reads of the positions, until the scrolling starts, and in all.
constexpr auto kScrollReadPause = 40ms;
constexpr auto kScrollStartTime = 300ms;
constexpr auto kScrollSettleTime = 1s;
// Dragging: the moves between the two points, the pause after each, the wait for an intercepted
// drag after the last one, and the pause before a release that no drag intercepted.
constexpr int kDragSteps = 10;
// With ten steps, the moves of a drag last at least 160 ms, unless intercepted data arrive earlier
// and end them.
constexpr auto kDragStepPause = 16ms;
constexpr auto kDragInterceptWait = 50ms;
constexpr auto kDragReleasePause = 16ms;
// The drag events that deliver an intercepted drag's data, in order.
constexpr const char* kDropEvents[] = {"dragEnter", "dragOver", "drop"};

// Used wherever a real click must land: plain clicks, opening a combobox, clicking its options,
// and both ends of a drag. Flags not named in these constants keep the defaults of
// ActionableOptions.
constexpr ActionableOptions kClickOptions{.stable = true, .enabled = true, .hit = true};
// Shared by hover and scroll, which do not ask for an enabled element.
constexpr ActionableOptions kHoverOptions{.stable = true, .hit = true};
// Shared by fill and clear. Neither aims at a point of the element, so stable and hit are not
// asked for.
constexpr ActionableOptions kFillOptions{.enabled = true, .editable = true};
// For the first wait of check and select, which only reads what the control is and its state. A
// click that follows makes its own, stricter wait.
constexpr ActionableOptions kEnabledOnly{.enabled = true};
constexpr ActionableOptions kCheckClickOptions{.stable = true, .enabled = true, .hit = true, .label = true};

// Apart from the deadline it holds references, so the objects behind them must outlive the
// coroutines that take it. The deadline is a point in time, not a duration: when an action waits
// twice, as check does, the second wait has only what the first one left.
struct ActionCall {
  time::MonotonicInstant deadline;
  const page::Page& page;
  engine::RunControl& control;
  const ElementTarget& target;
};

// The page's settle pause after a click, stopped by the run's end.
asio::awaitable<api::StepResult<void>> settle(const ActionCall& call) {
  // Kept in this coroutine's frame so that it lives until the pause has ended.
  const api::RunGate gate = call.control.gate();
  co_return co_await page::page_pause(call.page, gate);
}

// A missing member, one that is not a string and an empty string all give the fallback, so a
// message built from it has no blank spot.
std::string text_or(const json::Value& object, const char* name, std::string_view fallback) {
  const auto* found = json::find_member(object, name);
  if (found == nullptr || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return std::string(fallback);
  }
  return found->get<std::string>();
}

// Takes a pointer so that the result of find_member can be passed unchecked. Only a JSON true
// counts: the number 1 or the string "true" does not.
bool is_true(const json::Value* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// push_back keeps the value as one argument even if it is an array itself: ["a","b"] becomes
// [["a","b"]].
json::Value values_of(json::Value first) {
  json::Value values = json::Value::array();
  values.push_back(std::move(first));
  return values;
}

// "X matched a <tag> (role r), not …": an element that is not the kind of control the action needs.
std::string kind_mismatch(std::string_view description, const json::Value& answer,
                          std::string_view expected) {
  // An answer with tag "div" and an empty role reads "matched a <div> (role none)".
  return fmt::format("{} matched a <{}> (role {}), {}", description, text_or(answer, "tag", "?"),
                     text_or(answer, "role", "none"), expected);
}

asio::awaitable<ActionResult> click(const ActionCall& call, const ElementAction::Click& action) {
  // The point and the element come from the same check, and the click follows with no other await
  // between them. A step put in between would give the page time to move the element away from the
  // point.
  auto point = co_await verify_pointer(call.deadline, call.page, call.control, call.target, kClickOptions);
  if (!point) co_return point.error();
  auto clicked =
      co_await page::mouse_click(call.page, point.value().x, point.value().y, action.button, action.count);
  if (!clicked) co_return clicked.error();
  co_return point.value().element.frame_label;
}

asio::awaitable<ActionResult> hover(const ActionCall& call) {
  // A successful pointer check is the whole action: nothing more is sent, and the answer is the
  // label of the element it found.
  auto point = co_await verify_pointer(call.deadline, call.page, call.control, call.target, kHoverOptions);
  if (!point) co_return point.error();
  co_return point.value().element.frame_label;
}

// The two values of the value check: the text and whether it is a secret.
json::Value value_check_values(const ElementAction::Fill& fill) {
  // Both ways of sending the value check, through call_on_element and in the batch of
  // notice_and_read_back, build their values here, so text and flag keep the same order in each.
  json::Value values = json::Value::array();
  values.push_back(fill.text);
  values.push_back(fill.secret);
  return values;
}

// The value check once the first call on the filled element failed: a field that the page replaced
// meanwhile is checked where the selector finds it now, and a field that is gone counts as filled.
asio::awaitable<api::StepResult<json::Value>> read_back_again(const ActionCall& call,
                                                              const ElementAction::Fill& fill) {
  // Looks the selector up once, without waiting for the element to come back.
  auto resolved = co_await page::resolve_frame(call.page, call.target.selector);
  if (!resolved) co_return frame_gone_error(resolved.error());
  // The null value has no "ok" member, which fill takes as kept.
  if (!resolved.value()) co_return json::Value();
  co_return co_await call_on_element(call.page, *resolved.value(), input_functions::value_check(),
                                     value_check_values(fill));
}

// The value check of a fill, on the filled element first.
asio::awaitable<api::StepResult<json::Value>> read_back(const ActionCall& call,
                                                        const page::ElementHandle& element,
                                                        const ElementAction::Fill& fill) {
  // An error of this first check is dropped, since it may only mean that the element was replaced.
  // If the second check fails too, its error is the one reported.
  auto checked =
      co_await call_on_element(call.page, element, input_functions::value_check(), value_check_values(fill));
  if (checked) co_return std::move(checked).value();
  co_return co_await read_back_again(call, fill);
}

// The change notice after typed text and the first value check, sent together: the page runs them in
// that order, so the check reads the field after the notice as it would one round trip later.
asio::awaitable<api::StepResult<json::Value>> notice_and_read_back(const ActionCall& call,
                                                                   const page::ElementHandle& element,
                                                                   const ElementAction::Fill& fill) {
  // The answers come back in the order of the calls: index 0 is the notice, index 1 the check.
  std::vector<page::PageFunctionCall> calls;
  calls.push_back({.function = input_functions::change_notice(), .arguments = json::Value::array()});
  // The batch takes prepared arguments, so the values go through call_arguments here; callers of
  // call_on_element pass them plain.
  calls.push_back({.function = input_functions::value_check(),
                   .arguments = internal::call_arguments(value_check_values(fill))});
  auto answers =
      co_await page::call_functions_on(call.page, element.session_id, element.object_id, std::move(calls));
  // The two failures differ in weight: without the notice the fill ends with an error, while a
  // failed check is tried again on the element the selector finds now.
  if (!answers[0]) co_return frame_gone_error(answers[0].error());
  if (answers[1]) co_return std::move(answers[1]).value();
  co_return co_await read_back_again(call, fill);
}

// Whether what a fill types holds a secret: the field is then noted, so that the page's snapshots
// mask what it holds as a text that the page may have cut.
bool holds_secret(const ElementAction::Fill& fill) {
  // The text may be marked secret as a whole, or merely contain a known secret. In the second case
  // masking changes it, so the comparison finds, for example, a password inside a longer line.
  return fill.secret || fill.secrets.mask(fill.text) != fill.text;
}

// The failure of a fill that the page did not keep; a secret or a password is never shown.
api::StepError fill_mismatch(std::string_view description, const ElementAction::Fill& fill,
                             const json::Value& answer) {
  const auto* have = json::find_member(answer, "have");
  const auto* format = json::find_member(answer, "format");
  // Must stay ahead of the other messages, which quote the text or the field's value. An answer
  // without a readable value ends here as well, so the get_ref below has a string to refer to.
  if (fill.secret || is_true(json::find_member(answer, "hidden")) || have == nullptr || !have->is_string()) {
    return api::StepError::fail(fmt::format("{} did not keep the value filled in", description));
  }
  const auto& held = have->get_ref<const std::string&>();
  // An empty field with a known format means that the text was rejected outright, so the message
  // names the format instead of quoting an empty value.
  if (held.empty() && format != nullptr && format->is_string()) {
    return api::StepError::fail(fmt::format("{} did not take {}: it takes {}", description,
                                            text::quoted(fill.text), format->get_ref<const std::string&>()));
  }
  // Masked before it is cut: a secret that the cut went through would leave its head.
  const std::string shown = api::truncate_text(fill.secrets.mask(held), api::kMessageTextChars);
  return api::StepError::fail(fmt::format("{} holds {} after filling in {}", description, text::quoted(shown),
                                          text::quoted(fill.text)));
}

// fill_prepare decides the route with its answer: "select" picks an option, "type" inserts text as
// input, "set" needs no typing, and anything else means the element cannot be filled. The select
// route returns at once; the other routes meet at the value check below.
asio::awaitable<ActionResult> fill(const ActionCall& call, const ElementAction::Fill& action) {
  auto ready = co_await wait_actionable(call.deadline, call.page, call.control, call.target, kFillOptions);
  if (!ready) co_return ready.error();
  const page::ElementHandle& element = ready.value().element;
  auto prepared =
      co_await call_on_element(call.page, element, input_functions::fill_prepare(), values_of(action.text));
  if (!prepared) co_return prepared.error();
  // An answer that is not a string becomes empty and so reaches the last branch, the "not
  // editable" error.
  const std::string how = prepared.value().is_string() ? prepared.value().get<std::string>() : "";
  // For a select, the text names the one option wanted. The secret flag goes along to
  // select_options, and its result stands without the value check.
  if (how == "select") {
    const std::vector<std::string> wanted{action.text};
    auto selected = co_await select_options(call.page, call.control, element, call.target.description, wanted,
                                            action.secret);
    if (!selected) co_return selected.error();
    co_return element.frame_label;
  }
  api::StepResult<json::Value> checked = json::Value();
  // With empty text there is nothing to insert, so the field is emptied instead. clear_field
  // either does it itself or answers "keys", which asks for a real Backspace press; the check then
  // expects an empty value.
  if (how == "type" && action.text.empty()) {
    auto cleared =
        co_await call_on_element(call.page, element, input_functions::clear_field(), json::Value::array());
    if (!cleared) co_return cleared.error();
    if (cleared.value() == "keys") {
      if (auto pressed = co_await press_key_chord(call.page, "Backspace"); !pressed)
        co_return pressed.error();
    }
    checked = co_await read_back(call, element, action);
  } else if (how == "type") {
    json::Value params = json::Value::object();
    params["text"] = action.text;
    // The command names no element: the text goes to whatever has the focus. It therefore has to
    // follow fill_prepare directly, with nothing in between that could move the focus.
    if (auto inserted = co_await page::page_call(call.page, "Input.insertText", std::move(params));
        !inserted) {
      co_return inserted.error();
    }
    // Noted before the check, so that the field is on record even if the check fails and the fill
    // returns early.
    if (holds_secret(action)) co_await page::note_secret_field(call.page, element);
    checked = co_await notice_and_read_back(call, element, action);
  } else if (how == "set") {
    // Nothing is typed on this route, because fill_prepare was already handed the text. No change
    // notice is sent from here either; only the note and the check remain.
    if (holds_secret(action)) co_await page::note_secret_field(call.page, element);
    checked = co_await read_back(call, element, action);
  } else {
    co_return api::StepError::error("the element is not editable: " + call.target.description);
  }
  if (!checked) co_return checked.error();
  // Only an explicit false fails the fill. An answer without a boolean "ok", such as the null for
  // a field that is gone, passes.
  const auto* kept = json::find_member(checked.value(), "ok");
  if (kept != nullptr && kept->is_boolean() && !kept->get<bool>()) {
    co_return fill_mismatch(call.target.description, action, checked.value());
  }
  co_return element.frame_label;
}

// Relies on the answer of clear_field and reads nothing back: "done" is finished, "keys" still
// needs a Backspace, and any other answer is reported as a select, which has no text to clear.
asio::awaitable<ActionResult> clear(const ActionCall& call) {
  auto ready = co_await wait_actionable(call.deadline, call.page, call.control, call.target, kFillOptions);
  if (!ready) co_return ready.error();
  const page::ElementHandle& element = ready.value().element;
  auto cleared =
      co_await call_on_element(call.page, element, input_functions::clear_field(), json::Value::array());
  if (!cleared) co_return cleared.error();
  if (cleared.value() == "keys") {
    if (auto pressed = co_await press_key_chord(call.page, "Backspace"); !pressed) co_return pressed.error();
  } else if (cleared.value() != "done") {
    co_return api::StepError::error(
        fmt::format("the element is not editable: {} matched a <select>; select an option with app.select",
                    call.target.description));
  }
  co_return element.frame_label;
}

// An answer without a boolean "checked" matches neither state. check then clicks the element and
// reads on until a real boolean shows up.
bool has_state(const json::Value& answer, bool wanted) {
  const auto* checked = json::find_member(answer, "checked");
  return checked != nullptr && checked->is_boolean() && checked->get<bool>() == wanted;
}

// Reads the state first, clicks only if it differs from the one wanted, then reads it again until
// the page shows the change or the time is up.
asio::awaitable<ActionResult> check(const ActionCall& call, const ElementAction::Check& action) {
  auto ready = co_await wait_actionable(call.deadline, call.page, call.control, call.target, kEnabledOnly);
  if (!ready) co_return ready.error();
  const page::ElementHandle& element = ready.value().element;
  auto state =
      co_await call_on_element(call.page, element, input_functions::check_state(), json::Value::array());
  if (!state) co_return state.error();
  const auto* kind = json::find_member(state.value(), "kind");
  if (kind == nullptr || !kind->is_string()) {
    co_return api::StepError::error(
        kind_mismatch(call.target.description, state.value(), "not a checkbox, radio or switch"));
  }
  // Clicking a control that is already right would flip it, so the action ends here and can be
  // repeated without effect.
  if (has_state(state.value(), action.checked)) co_return element.frame_label;
  // Comes after the state test, so unchecking a radio button that is already unchecked succeeds.
  // The word is searched within the kind, so a longer kind that contains "radio" counts too.
  if (!action.checked && kind->get_ref<const std::string&>().find("radio") != std::string::npos) {
    co_return api::StepError::error(fmt::format(
        "{} is a radio button: it is unchecked by checking another one", call.target.description));
  }
  // Waits again with stricter options, since the first wait did not ask for a stable element or
  // for a point that can be hit.
  auto point =
      co_await verify_pointer(call.deadline, call.page, call.control, call.target, kCheckClickOptions);
  if (!point) co_return point.error();
  auto clicked =
      co_await page::mouse_click(call.page, point.value().x, point.value().y, api::MouseButton::Left, 1);
  if (!clicked) co_return clicked.error();
  if (auto paused = co_await settle(call); !paused) co_return paused.error();
  const time::Clock& clock = *call.control.clock();
  // One try of the poll: an empty answer means "try again", a filled one ends the poll with
  // success or an error. The selector is resolved anew each time because the click may have made
  // the page replace the control; an element that is missing at the moment counts as not yet
  // changed, while a failed call ends the poll at once.
  auto reread = [&]() -> asio::awaitable<std::optional<ActionResult>> {
    auto resolved = co_await page::resolve_frame(call.page, call.target.selector);
    if (!resolved) co_return ActionResult(frame_gone_error(resolved.error()));
    if (!resolved.value()) co_return std::nullopt;
    auto now_state = co_await call_on_element(call.page, *resolved.value(), input_functions::check_state(),
                                              json::Value::array());
    if (!now_state) co_return ActionResult(now_state.error());
    if (has_state(now_state.value(), action.checked)) co_return ActionResult(element.frame_label);
    co_return std::nullopt;
  };
  // One second with pauses of 50 ms leaves room for about twenty reads.
  auto kept = co_await api::poll_tries(clock, clock.monotonic_now() + kRereadTime, kRereadPause, reread);
  if (kept) co_return std::move(*kept);
  // The state named is the opposite of the one wanted: a failed check says "still unchecked".
  co_return api::StepError::fail(fmt::format("{} is still {} after a click", call.target.description,
                                             action.checked ? "unchecked" : "checked"));
}

// The names of the entries of a list box answer, as an array.
json::Value entry_names(const json::Value& entries, bool selected_only) {
  // An answer that is not an array gives an empty list, and entries without a string name are left
  // out.
  json::Value names = json::Value::array();
  if (!entries.is_array()) return names;
  for (const auto& entry : entries) {
    if (selected_only && !is_true(json::find_member(entry, "selected"))) continue;
    if (const auto* name = json::find_member(entry, "name"); name != nullptr && name->is_string())
      names.push_back(*name);
  }
  return names;
}

// Uses same_text_collapsed, as select_in_listbox does for its own match. Both must compare alike,
// or an option could count as wanted in one place and unwanted in the other.
bool names_any(const json::Value& entry, const std::vector<std::string>& wanted) {
  const auto* name = json::find_member(entry, "name");
  if (name == nullptr || !name->is_string()) return false;
  for (const auto& option : wanted) {
    if (same_text_collapsed(name->get_ref<const std::string&>(), option)) return true;
  }
  return false;
}

// Whether the list box shows a selection other than the one wanted.
bool selection_wrong(const json::Value& entries, const std::vector<std::string>& wanted, bool multiple) {
  for (const auto& entry : entries) {
    const bool selected = is_true(json::find_member(entry, "selected"));
    const bool is_wanted = names_any(entry, wanted);
    // A wanted entry that is not selected is wrong in every list, an extra selected one only in a
    // multiple list. With B wanted and both A and B shown as selected, a single list passes and a
    // multiple one does not.
    if (!selected && is_wanted) return true;
    if (multiple && selected && !is_wanted) return true;
  }
  return false;
}

// Tells whether the page marks the state of its entries at all. Without a mark, a missing
// selection proves nothing.
bool any_marked(const json::Value& entries) {
  if (!entries.is_array()) return false;
  for (const auto& entry : entries) {
    if (is_true(json::find_member(entry, "marked"))) return true;
  }
  return false;
}

// Works in three stages: list the entries and work out which need a click, click them one by one,
// then read the list again until it shows the selection. The caller has already opened a combobox
// and checked the number of options.
asio::awaitable<ActionResult> select_in_listbox(const ActionCall& call, const ElementAction::Select& action,
                                                bool combobox, bool multiple) {
  // Called here and below for the list of entries it answers, from which names and selection are
  // read.
  auto listed = co_await pick_listbox_option(call.page, call.target.selector);
  if (!listed) co_return listed.error();
  // Wanted options that are not yet selected come first, then selected ones that are not wanted.
  // With B and C wanted and A and B selected in a multiple list, it becomes C, A.
  std::vector<std::string> to_click;
  for (const auto& option : action.options) {
    bool already = false;
    // If the answer is not a list, nothing counts as already selected and each option is clicked.
    if (listed.value().is_array()) {
      for (const auto& entry : listed.value()) {
        const auto* name = json::find_member(entry, "name");
        if (is_true(json::find_member(entry, "selected")) && name != nullptr && name->is_string() &&
            same_text_collapsed(name->get_ref<const std::string&>(), option)) {
          already = true;
          break;
        }
      }
    }
    // A combobox shows its selection only once it closes: its option is clicked all the same.
    if (!already || combobox) to_click.push_back(option);
  }
  // In a multiple list a click on a selected entry takes it out of the selection, so the unwanted
  // ones are clicked as well.
  if (multiple && listed.value().is_array()) {
    for (const auto& entry : listed.value()) {
      if (is_true(json::find_member(entry, "selected")) && !names_any(entry, action.options)) {
        if (const auto* name = json::find_member(entry, "name"); name != nullptr && name->is_string()) {
          to_click.push_back(name->get<std::string>());
        }
      }
    }
  }
  for (const auto& name : to_click) {
    // Built anew for each name, so the option is looked up after the previous click has taken
    // effect. The selector is still that of the list; the query finds the option by its name, and
    // the description makes errors speak of the option.
    ElementTarget option{
        .description = fmt::format("option {} of {}", text::quoted(name), call.target.description),
        .query = TargetQuery{.function = std::string(input_functions::find_option()),
                             .argument = json::Value(name)},
        .selector = call.target.selector};
    auto point = co_await verify_pointer(call.deadline, call.page, call.control, option, kClickOptions);
    if (!point) {
      // The case is recognised by the start of the message, so this text must match the wording of
      // the wait's failure. If they drift apart, the plain error is returned without the list of
      // options.
      if (point.error().kind() == api::StepError::Kind::Fail &&
          point.error().message().starts_with("no element matches")) {
        // Listed again because earlier clicks may have changed the entries. If that fails, the
        // names are null and the error is still reported.
        auto relisted = co_await pick_listbox_option(call.page, call.target.selector);
        const json::Value names = relisted ? entry_names(relisted.value(), false) : json::Value();
        co_return api::StepError::fail(fmt::format("{} has no option {} (options: {})",
                                                   call.target.description, text::quoted(name),
                                                   describe_select_options(names)));
      }
      co_return point.error();
    }
    auto clicked =
        co_await page::mouse_click(call.page, point.value().x, point.value().y, api::MouseButton::Left, 1);
    if (!clicked) co_return clicked.error();
    // Lets the page react before the next option is looked up or the selection is read.
    if (auto paused = co_await settle(call); !paused) co_return paused.error();
  }
  const time::Clock& clock = *call.control.clock();
  // Filled by each read that finds a wrong selection and used after the poll has failed, so the
  // message shows the last selection seen.
  json::Value marked;
  auto look = [&]() -> asio::awaitable<std::optional<ActionResult>> {
    auto reread = co_await pick_listbox_option(call.page, call.target.selector);
    if (!reread) {
      // A combobox usually closes once an option is clicked, and its list can then no longer be
      // read. That counts as success here, but as an error for a list box that stays open.
      if (combobox) co_return ActionResult(std::optional<std::string>());
      co_return ActionResult(reread.error());
    }
    // Accepted as well if no entry is marked, since the selection cannot be judged then.
    if (!any_marked(reread.value()) || !selection_wrong(reread.value(), action.options, multiple)) {
      // The label is left empty because select only looks at whether this failed and answers with
      // its own element's label.
      co_return ActionResult(std::optional<std::string>());
    }
    marked = entry_names(reread.value(), true);
    co_return std::nullopt;
  };
  auto kept = co_await api::poll_tries(clock, clock.monotonic_now() + kRereadTime, kRereadPause, look);
  if (kept) co_return std::move(*kept);
  co_return api::StepError::fail(fmt::format("{} did not keep the selection: it has {}",
                                             call.target.description, describe_select_options(marked)));
}

// Asks the page what the control is and takes one of three routes: a select element goes to
// select_options, a combobox is opened if needed, and other kinds are treated as a list box. The
// last two share select_in_listbox.
asio::awaitable<ActionResult> select(const ActionCall& call, const ElementAction::Select& action) {
  auto ready = co_await wait_actionable(call.deadline, call.page, call.control, call.target, kEnabledOnly);
  if (!ready) co_return ready.error();
  const page::ElementHandle& element = ready.value().element;
  auto control_kind =
      co_await call_on_element(call.page, element, input_functions::control_kind(), json::Value::array());
  if (!control_kind) co_return control_kind.error();
  const json::Value& answer = control_kind.value();
  const auto* kind = json::find_member(answer, "kind");
  if (kind == nullptr || !kind->is_string()) {
    co_return api::StepError::error(
        kind_mismatch(call.target.description, answer,
                      "not a select, listbox or combobox; click a custom control's parts instead"));
  }
  if (*kind == "select") {
    auto selected = co_await select_options(call.page, call.control, element, call.target.description,
                                            action.options, false);
    if (!selected) co_return selected.error();
    co_return element.frame_label;
  }
  // Any kind other than "select" and "combobox" is handled as a list box from here on.
  const bool combobox = *kind == "combobox";
  const bool multiple = is_true(json::find_member(answer, "multiple"));
  if (combobox) {
    // Tested before the combobox is opened, so a request that cannot succeed leaves the page as it
    // was. An empty list of options is refused too.
    if (action.options.size() != 1) {
      co_return api::StepError::error(
          fmt::format("{} is a combobox: select one option", call.target.description));
    }
    // An expanded combobox is left alone: a click could close it again and hide the options.
    if (!is_true(json::find_member(answer, "expanded"))) {
      auto point =
          co_await verify_pointer(call.deadline, call.page, call.control, call.target, kClickOptions);
      if (!point) co_return point.error();
      auto clicked =
          co_await page::mouse_click(call.page, point.value().x, point.value().y, api::MouseButton::Left, 1);
      if (!clicked) co_return clicked.error();
      if (auto paused = co_await settle(call); !paused) co_return paused.error();
    }
  } else if (action.options.size() != 1 && !multiple) {
    // No options at all is refused here as well. A multiple list box accepts that, and its
    // selected entries are then clicked to clear them.
    co_return api::StepError::error(
        fmt::format("{} is not a multiple listbox: select one option", call.target.description));
  }
  auto selected = co_await select_in_listbox(call, action, combobox, multiple);
  if (!selected) co_return selected.error();
  co_return element.frame_label;
}

// The answer is only compared as a whole with other answers; nothing here depends on its layout.
asio::awaitable<api::StepResult<json::Value>> scroll_positions(const page::Page& page,
                                                               const page::ElementHandle& element) {
  co_return co_await call_on_element(page, element, input_functions::scroll_positions(),
                                     json::Value::array());
}

asio::awaitable<ActionResult> scroll(const ActionCall& call, const ElementAction::Scroll& action) {
  auto point = co_await verify_pointer(call.deadline, call.page, call.control, call.target, kHoverOptions);
  if (!point) co_return point.error();
  const ActionablePoint& at = point.value();
  // Must be read before the wheel event, since it is the mark by which the loop below tells
  // whether scrolling has begun.
  auto before = co_await scroll_positions(call.page, at.element);
  if (!before) co_return before.error();
  // Puts the pointer over the element, with no button held, before the wheel turns at the same
  // point.
  if (auto moved = co_await internal::mouse_move(call.page, at.x, at.y, false); !moved)
    co_return moved.error();
  json::Value wheel = json::Value::object();
  wheel["type"] = "mouseWheel";
  wheel["x"] = at.x;
  wheel["y"] = at.y;
  wheel["deltaX"] = action.x;
  wheel["deltaY"] = action.y;
  wheel["button"] = "none";
  if (auto sent = co_await page::page_call(call.page, "Input.dispatchMouseEvent", std::move(wheel)); !sent) {
    co_return sent.error();
  }
  const time::Clock& clock = *call.control.clock();
  const auto started = clock.monotonic_now();
  json::Value last = before.value();
  // Waits for the scrolling to start and then to rest. If the position is 0 before the wheel and
  // the reads give 0, 60, 100, 100, the first goes on as not started, the next two as moving, and
  // the fourth equals the one before and ends the wait. If nothing moves, the first read later
  // than 300 ms ends it, and the action still succeeds: the element may already be at its end.
  while (true) {
    co_await async::sleep_for(clock, kScrollReadPause);
    auto now_positions = co_await scroll_positions(call.page, at.element);
    // The wheel event has been sent by now, so a failed read ends the wait and not the action.
    if (!now_positions) break;
    const auto elapsed = clock.monotonic_now() - started;
    const bool not_started = now_positions.value() == before.value() && elapsed <= kScrollStartTime;
    const bool still_moving = now_positions.value() != before.value() && now_positions.value() != last;
    // The total limit also stops the wait for a page whose positions keep changing.
    if (elapsed > kScrollSettleTime || !(not_started || still_moving)) break;
    last = std::move(now_positions).value();
  }
  co_return at.element.frame_label;
}

// Where an intercepted drag's data arrive while the drag moves.
struct DragData {
  async::Sender<json::Value> sender;
  async::Receiver<json::Value> receiver;
};

// The messages are sent without waiting for an answer. Turning interception off therefore adds no
// wait and no error of its own to the result of the drag.
void set_intercept(const page::Page& page, const std::vector<std::string>& sessions, bool enabled) {
  json::Value params = json::Value::object();
  params["enabled"] = enabled;
  for (const auto& session : sessions)
    page.connection->send_nowait(session, "Input.setInterceptDrags", params);
}

// Presses at the start, moves in steps and releases at the end. If the browser reports an
// intercepted drag on the way, its data are delivered as drag events; otherwise the page sees
// plain mouse moves.
asio::awaitable<api::StepResult<void>> drag_moves(const page::Page& page, const time::Clock& clock,
                                                  const ActionablePoint& from, const ActionablePoint& to,
                                                  async::Receiver<json::Value>& intercepted) {
  if (auto moved = co_await internal::mouse_move(page, from.x, from.y, false); !moved) co_return moved;
  if (auto pressed =
          co_await dispatch_mouse_event(page, "mousePressed", from.x, from.y, api::MouseButton::Left, 1);
      !pressed) {
    co_return pressed;
  }
  std::optional<json::Value> data;
  // Stops early once drag data have arrived, since the drag events below go straight to the end
  // point.
  for (int step = 1; step <= kDragSteps && !data; ++step) {
    // From x = 100 to x = 200, step 3 has part 0.3 and moves to 130; step 10 has part 1 and
    // reaches the end point itself.
    const double part = static_cast<double>(step) / kDragSteps;
    const double x = from.x + part * (to.x - from.x);
    const double y = from.y + part * (to.y - from.y);
    if (auto moved = co_await internal::mouse_move(page, x, y, true); !moved) co_return moved;
    co_await async::sleep_for(clock, kDragStepPause);
    // Looks without waiting, after the pause has given the browser time to report the drag.
    data = intercepted.try_receive();
  }
  if (!data) {
    // The report may trail the last move, so it gets one more short wait. A timeout and a channel
    // that yields nothing both leave the data empty, hence the double test below.
    auto receive = intercepted.receive();
    auto arrived =
        co_await async::with_timeout(clock, std::move(receive), Clock::duration(kDragInterceptWait));
    if (arrived && arrived.value()) data = std::move(*arrived.value());
  }
  if (data) {
    // With interception on, the browser leaves the drag to these commands, so the page gets its
    // enter, over and drop events from here, all at the end point.
    for (const char* type : kDropEvents) {
      json::Value params = json::Value::object();
      params["type"] = type;
      params["x"] = to.x;
      params["y"] = to.y;
      params["data"] = *data;
      params["modifiers"] = 0;
      if (auto sent = co_await page::page_call(page, "Input.dispatchDragEvent", std::move(params)); !sent) {
        co_return sent.error();
      }
    }
  } else {
    // Without an intercepted drag the page follows the mouse itself: the pointer moves to the end
    // point once more and rests there before the release.
    if (auto moved = co_await internal::mouse_move(page, to.x, to.y, true); !moved) co_return moved;
    co_await async::sleep_for(clock, kDragReleasePause);
  }
  co_return co_await dispatch_mouse_event(page, "mouseReleased", to.x, to.y, api::MouseButton::Left, 1);
}

asio::awaitable<ActionResult> drag(const ActionCall& call, const ElementAction::Drag& action) {
  auto from = co_await verify_pointer(call.deadline, call.page, call.control, call.target, kClickOptions);
  if (!from) co_return from.error();
  // Kept as a local because the wait below takes it by reference.
  const ElementTarget drop = target_from_selector(action.to);
  auto to = co_await wait_actionable(call.deadline, call.page, call.control, drop, kClickOptions);
  if (!to) co_return to.error();

  // Elements in child frames may belong to other sessions than the page, and a drag may start in
  // one and end in another. Each session is listed once: if all three are the same, one message is
  // sent instead of three.
  std::vector<std::string> sessions;
  for (const std::string& session :
       {call.page.session_id, from.value().element.session_id, to.value().element.session_id}) {
    if (std::find(sessions.begin(), sessions.end(), session) == sessions.end()) sessions.push_back(session);
  }
  // The sender moves into the listener and the receiver stays here, so data reported between two
  // moves wait in the channel until drag_moves looks.
  auto [sender, receiver] = async::make_channel<json::Value>();
  call.page.state->set_drag_listener(
      [sender = std::move(sender)](json::Value data) { sender.send(std::move(data)); });
  // Switched on only after the listener is set, so that a reported drag finds someone to take it.
  set_intercept(call.page, sessions, true);
  auto moved = co_await drag_moves(call.page, *call.control.clock(), from.value(), to.value(), receiver);
  // The listener is page state shared beyond this action. It is cleared and interception turned
  // off before the result is looked at, so a failed drag cleans up too.
  call.page.state->clear_drag_listener();
  set_intercept(call.page, sessions, false);
  if (!moved) co_return moved.error();
  co_return from.value().element.frame_label;
}

// How long past the action's deadline its input may still wait for the page: the element's wait
// ends by the deadline and one try past it, and the commands after it get as long again.
constexpr auto kInputAnswerTime = 2 * api::kMinTryTime;

asio::awaitable<ActionResult> act_on_element(const ActionCall& call, const ElementAction& action);

}  // namespace

asio::awaitable<ActionResult> browser_element_action(time::MonotonicInstant deadline, const page::Page& page,
                                                     engine::RunControl& control,
                                                     const api::ScriptSelector& selector,
                                                     const ElementAction& action) {
  // Both locals live in this coroutine's frame, and the action works through references to them.
  // The target comes first because the call refers to it.
  const ElementTarget target = target_from_selector(selector);
  const ActionCall call{.deadline = deadline, .page = page, .control = control, .target = target};
  // The commands sent once the element is ready had no limit: a page that never answered one (a
  // reload under it) held the step to the run's deadline.
  auto acting = act_on_element(call, action);
  // Results come in two layers: the outer one is empty when time ran out, and the inner one holds
  // the action's own success or error, which is passed on unchanged.
  auto acted =
      co_await async::with_deadline(*control.clock(), std::move(acting), deadline + kInputAnswerTime);
  if (!acted) {
    // As the element's own wait says it.
    co_return api::StepError::fail(
        fmt::format("{}: {} within the action wait", target.description, api::no_answer_text(true)));
  }
  co_return std::move(acted).value();
}

namespace {

// Hover and Clear are only tested for, since their actions take no values; the others are handed
// their variant's data.
asio::awaitable<ActionResult> act_on_element(const ActionCall& call, const ElementAction& action) {
  if (const auto* clicking = std::get_if<ElementAction::Click>(&action.value))
    co_return co_await click(call, *clicking);
  if (std::holds_alternative<ElementAction::Hover>(action.value)) co_return co_await hover(call);
  if (const auto* filling = std::get_if<ElementAction::Fill>(&action.value))
    co_return co_await fill(call, *filling);
  if (std::holds_alternative<ElementAction::Clear>(action.value)) co_return co_await clear(call);
  if (const auto* checking = std::get_if<ElementAction::Check>(&action.value))
    co_return co_await check(call, *checking);
  if (const auto* selecting = std::get_if<ElementAction::Select>(&action.value)) {
    co_return co_await select(call, *selecting);
  }
  if (const auto* scrolling = std::get_if<ElementAction::Scroll>(&action.value)) {
    co_return co_await scroll(call, *scrolling);
  }
  // Drag is what remains after the tests above. An alternative added to the variant needs its own
  // branch before this line, or std::get throws.
  co_return co_await drag(call, std::get<ElementAction::Drag>(action.value));
}

}  // namespace
}  // namespace tav::runner::input
