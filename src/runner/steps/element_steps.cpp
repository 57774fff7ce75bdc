/*
 * Carries out the script calls that find elements, act on them, type, press keys, click at a point
 * and scroll. A step reads its JSON arguments first, so an argument error found here ends it
 * before it acts. Steps with a selector, `find_step` apart, go through `act`; the others ask the
 * surface, the desktop worker or the browser page directly. Actions answer null, after the surface
 * has settled in all cases but `clear_step`, while `find_step` answers with the element or null.
 */
#include "runner/steps/element_steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/value.h"
#include "base/text/number.h"
#include "base/text/utf8.h"
#include "desktop/keys/shell_chord.h"
#include "desktop/protocol/request.h"
#include "runner/api/script_selector.h"
#include "runner/calls/call_args.h"
#include "runner/calls/deadlines.h"
#include "runner/calls/element_answer.h"
#include "runner/calls/run_helpers.h"
#include "runner/calls/selector_wait.h"
#include "runner/calls/text_args.h"
#include "runner/input/element_actions.h"
#include "runner/input/keyboard.h"
#include "runner/page/page.h"
#include "runner/page/page_commands.h"
#include "runner/page/secret_fields.h"
#include "runner/steps/element_action_step.h"
#include "runner/steps/internal/step_surface.h"
#include "runner/surface/desktop_requests.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::steps {

namespace asio = boost::asio;

namespace {

constexpr std::array<std::string_view, 2> kClickOptions = {"count", "button"};
constexpr std::array<std::string_view, 1> kTypeTextOptions = {"keys"};
constexpr std::array<std::string_view, 2> kScrollOptions = {"x", "y"};

// The element action path: the surface waits for a usable element of the list and acts on it; all
// but `clear` then let the surface settle.
asio::awaitable<api::StepResult<json::Value>> act(calls::RunState& state,
                                                  const calls::SelectorList& selectors,
                                                  input::ElementAction action, bool settle = true) {
  // The action must succeed before settling starts; its error ends the step at once.
  TAV_CO_TRY(co_await surface_act(state, std::move(action), selectors));
  if (settle) {
    TAV_CO_TRY(co_await state.surface->settle());
  }
  co_return json::Value();
}

// The common ending of the steps that do not pass through `act`: press, typeText, clickAt and a
// scroll without a selector. An error while settling becomes the step's error although the input
// has already been sent.
asio::awaitable<api::StepResult<json::Value>> settle_then_null(calls::RunState& state) {
  TAV_CO_TRY(co_await state.surface->settle());
  co_return json::Value();
}

// Types `text` key by key; a character that no key types is inserted as text of its own.
asio::awaitable<api::StepResult<void>> type_keys(const page::Page& page, std::string_view text) {
  // Walks code points, not bytes, so a character of several UTF-8 bytes such as "é" is handled as
  // one.
  for (const char32_t c : text::decode_utf8(text)) {
    if (auto key = calls::key_for_char(c)) {
      TAV_CO_TRY(co_await input::press_key(page, *key, /*press_modifiers=*/false));
      continue;
    }
    std::string character;
    text::append_utf8(character, c);
    // One call per character keeps inserted text in its place among the pressed keys: an earlier
    // key is finished before the next character goes out.
    json::Value params{{"text", std::move(character)}};
    TAV_CO_TRY(co_await page::page_call(page, "Input.insertText", std::move(params)));
  }
  co_return ok();
}

}  // namespace

// Accepts whole numbers from 0 up and brings them into 1 to 3: 0 gives 1, 2 stays 2 and 7 gives 3.
// Null, which stands for a missing count, gives 1; a negative number, a fraction or another type
// is an error.
api::StepResult<std::uint32_t> click_count(const json::Value& count) {
  if (count.is_null()) return 1u;
  // Clamped at 64 bits before the cast: 4294967297 gives 3, where casting first would wrap it to
  // 1.
  if (count.is_number_unsigned())
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(count.get<std::uint64_t>(), 1, 3));
  // Reached by whole numbers stored as signed; the sign test turns -1 into the error below instead
  // of clamping it to 1.
  if (count.is_number_integer() && count.get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(count.get<std::int64_t>(), 1, 3));
  }
  return api::StepError::error("click: count must be a positive integer");
}

// A missing argument means true, so `check` with a selector alone ticks the box. Other types are
// not converted: "yes" is refused and quoted in the message.
api::StepResult<bool> checked_argument(const json::Value& checked) {
  if (checked.is_null()) return true;
  if (checked.is_boolean()) return checked.get<bool>();
  return api::StepError::error("check takes true or false, not " + json::write_compact(checked));
}

// Reads one axis of the scroll. A missing or null member is 0, so { y: 400 } moves 0 across and
// 400 down.
api::StepResult<double> scroll_offset(const json::Value& by, std::string_view key) {
  const auto value = by.find(key);
  if (value == by.end() || value->is_null()) return 0.0;
  // Infinity and NaN are refused because the number may end up written into a script expression,
  // see `scroll_step`.
  if (value->is_number() && std::isfinite(value->get<double>())) return value->get<double>();
  return api::StepError::error("scroll: " + std::string(key) + " must be a number of pixels");
}

asio::awaitable<api::StepResult<json::Value>> find_step(calls::RunState& state, const json::Value& args) {
  auto selectors = calls::selector_arg(args, 0);
  if (!selectors) co_return std::move(selectors).error();
  const auto& list = selectors.value();
  // The whole list is checked up front, so a misfit in a later selector is reported even when the
  // first would have matched.
  if (auto misfit = calls::check_selectors_fit_surface(state, list)) co_return std::move(*misfit);
  for (std::size_t index = 0; index < list.size(); ++index) {
    // An error from `locate` ends the search; only an empty result moves on to the next selector.
    TAV_CO_TRY(auto located, co_await state.surface->locate(list[index], state.input.files));
    if (!located) continue;
    // Receives the index of the selector that matched, so the run can tell which entry of the list
    // was used.
    calls::note_selector_fallback(state, list, index);
    co_return co_await calls::element_answer(state, *located, list[index]);
  }
  // Finding nothing is an answer, not an error: the script gets null.
  co_return json::Value();
}

asio::awaitable<api::StepResult<json::Value>> click_step(calls::RunState& state, const json::Value& args) {
  auto selectors = calls::selector_arg(args, 0);
  if (!selectors) co_return std::move(selectors).error();
  auto options = calls::options_arg(args, 1, kClickOptions);
  if (!options) co_return std::move(options).error();
  const auto& given = options.value();
  // Missing options and a missing `count` both arrive as null, so `click_count` alone holds the
  // default.
  auto count = click_count(given ? given->value("count", json::Value()) : json::Value());
  if (!count) co_return std::move(count).error();
  auto button = api::button_argument(given ? given->value("button", json::Value()) : json::Value());
  if (!button) co_return api::StepError::error(button.error().text());
  input::ElementAction action{input::ElementAction::Click{.count = count.value(), .button = button.value()}};
  co_return co_await act(state, selectors.value(), std::move(action));
}

asio::awaitable<api::StepResult<json::Value>> fill_step(calls::RunState& state, const json::Value& args) {
  auto selectors = calls::selector_arg(args, 0);
  if (!selectors) co_return std::move(selectors).error();
  const auto value = calls::json_arg(args, 1);
  auto text = calls::parse_text_or_secret(state, value);
  if (!text) co_return std::move(text).error();
  // The flag follows the form of the argument, an object with a `secret` member. A plain string
  // that happens to equal a secret's value is sent with the flag false, but the mask goes along in
  // either case.
  const bool secret = value.is_object() && value.contains("secret");
  input::ElementAction action{input::ElementAction::Fill{
      .text = std::move(text).value(), .secret = secret, .secrets = state.secret_mask()}};
  co_return co_await act(state, selectors.value(), std::move(action));
}

asio::awaitable<api::StepResult<json::Value>> clear_step(calls::RunState& state, const json::Value& args) {
  auto selectors = calls::selector_arg(args, 0);
  if (!selectors) co_return std::move(selectors).error();
  co_return co_await act(state, selectors.value(), input::ElementAction{input::ElementAction::Clear{}},
                         /*settle=*/false);
}

asio::awaitable<api::StepResult<json::Value>> hover_step(calls::RunState& state, const json::Value& args) {
  auto selectors = calls::selector_arg(args, 0);
  if (!selectors) co_return std::move(selectors).error();
  co_return co_await act(state, selectors.value(), input::ElementAction{input::ElementAction::Hover{}});
}

asio::awaitable<api::StepResult<json::Value>> check_step(calls::RunState& state, const json::Value& args) {
  // Read before the selector, so when both arguments are wrong the message is about the second
  // one.
  auto checked = checked_argument(calls::json_arg(args, 1));
  if (!checked) co_return std::move(checked).error();
  auto selectors = calls::selector_arg(args, 0);
  if (!selectors) co_return std::move(selectors).error();
  co_return co_await act(state, selectors.value(),
                         input::ElementAction{input::ElementAction::Check{.checked = checked.value()}});
}

asio::awaitable<api::StepResult<json::Value>> select_step(calls::RunState& state, const json::Value& args) {
  // As in `check_step`, the second argument is read first and its error wins.
  auto options = calls::parse_select_options(calls::json_arg(args, 1));
  if (!options) co_return std::move(options).error();
  auto selectors = calls::selector_arg(args, 0);
  if (!selectors) co_return std::move(selectors).error();
  input::ElementAction action{input::ElementAction::Select{.options = std::move(options).value()}};
  co_return co_await act(state, selectors.value(), std::move(action));
}

asio::awaitable<api::StepResult<json::Value>> press_step(calls::RunState& state, const json::Value& args) {
  const auto key = calls::json_arg(args, 0);
  // A missing key or one that is not a string goes on as an empty chord.
  const std::string chord = key.is_string() ? key.get<std::string>() : std::string();
  if (is_desktop(state)) {
    // Refused before the request is built, so nothing is pressed. Browser runs skip this test.
    if (auto refusal = desktop::keys::shell_chord_message(chord))
      co_return api::StepError::error(std::move(*refusal));
    desktop::protocol::Op request(desktop::protocol::op::Press{.key = chord});
    auto pressed = co_await desktop_step_request(state, std::move(request));
    // Only the error of the worker's answer is used; on success the script gets null.
    if (!pressed) co_return std::move(pressed).error();
    co_return co_await settle_then_null(state);
  }
  auto page = step_page(state);
  if (!page) co_return std::move(page).error();
  TAV_CO_TRY(co_await input::press_key_chord(*page.value(), chord));
  co_return co_await settle_then_null(state);
}

asio::awaitable<api::StepResult<json::Value>> type_text_step(calls::RunState& state,
                                                             const json::Value& args) {
  auto text = calls::parse_text_or_secret(state, calls::json_arg(args, 0));
  if (!text) co_return std::move(text).error();
  auto options = calls::options_arg(args, 1, kTypeTextOptions);
  if (!options) co_return std::move(options).error();
  // Only a JSON true switches to single keys; { keys: 1 } or { keys: "true" } count as false.
  const bool keys = options.value() && options.value()->value("keys", json::Value()) == json::Value(true);
  if (is_desktop(state)) {
    // `text` is moved out here, which is possible because this branch returns on every path.
    desktop::protocol::Op request(desktop::protocol::op::Type{.text = std::move(text).value()});
    auto typed = co_await desktop_step_request(state, std::move(request));
    if (!typed) co_return std::move(typed).error();
    co_return co_await settle_then_null(state);
  }
  auto page = step_page(state);
  if (!page) co_return std::move(page).error();
  // Where a secret is typed, the page's own script may cut it: its snapshots mask that field's value
  // as a text that may be cut.
  const auto given = calls::json_arg(args, 0);
  const bool secret = given.is_object() && given.contains("secret");
  // Holds for a secret argument and for plain text that contains a secret's value, which shows
  // when masking changes it. With an empty mask there is nothing to hide and the field is not
  // noted. The note must come before the typing, because it goes by the focused field and typing
  // may move the focus.
  if (!state.secret_mask().empty() && (secret || state.secret_mask().mask(text.value()) != text.value())) {
    co_await page::note_focused_secret_field(*page.value());
  }
  // Single keys let the page see key events for each character; the other branch inserts the whole
  // text in one command.
  if (keys) {
    TAV_CO_TRY(co_await type_keys(*page.value(), text.value()));
  } else {
    json::Value params{{"text", std::move(text).value()}};
    TAV_CO_TRY(co_await page::page_call(*page.value(), "Input.insertText", std::move(params)));
  }
  co_return co_await settle_then_null(state);
}

asio::awaitable<api::StepResult<json::Value>> click_at_step(calls::RunState& state, const json::Value& args) {
  const auto x = calls::json_arg(args, 0);
  const auto y = calls::json_arg(args, 1);
  // Both must be JSON numbers: "10" as a string is refused, and so is a missing y.
  if (!x.is_number() || !y.is_number()) co_return api::StepError::error("clickAt needs numeric x and y");
  // A fixed single left click, since this call reads no options.
  TAV_CO_TRY(co_await state.surface->click_at(x.get<double>(), y.get<double>(), 1, api::MouseButton::Left));
  co_return co_await settle_then_null(state);
}

asio::awaitable<api::StepResult<json::Value>> drag_step(calls::RunState& state, const json::Value& args) {
  auto sources = calls::selector_arg(args, 0);
  if (!sources) co_return std::move(sources).error();
  auto targets = calls::selector_arg(args, 1);
  if (!targets) co_return std::move(targets).error();
  // `surface_act` checks the sources again, but testing both lists here reports a misfit before
  // any time goes into resolving the target.
  if (auto misfit = calls::check_selectors_fit_surface(state, sources.value())) co_return std::move(*misfit);
  if (auto misfit = calls::check_selectors_fit_surface(state, targets.value())) co_return std::move(*misfit);
  // One target is taken as written; of several, the first that shows a visible element.
  api::ScriptSelector target = targets.value().front();
  // The target is settled before `act` runs, so the action starts with one fixed target while the
  // sources are still a list. An error here ends the step before the drag begins.
  if (targets.value().size() > 1) {
    TAV_CO_TRY(auto guarded, co_await calls::dispatch_step_guard(state, targets.value()));
    target = std::move(guarded).selector;
  }
  // A named action, not a temporary of the co_await expression: g++ 12 destroys such a temporary
  // twice, which frees the target selector twice.
  input::ElementAction action{input::ElementAction::Drag{.to = std::move(target)}};
  co_return co_await act(state, sources.value(), std::move(action));
}

asio::awaitable<api::StepResult<json::Value>> scroll_step(calls::RunState& state, const json::Value& args) {
  auto options = calls::options_arg(args, 1, kScrollOptions);
  if (!options) co_return std::move(options).error();
  // Needed before the dereference below: without options there is no object to read offsets from.
  if (!options.value()) co_return api::StepError::error("scroll needs how far, such as { y: 400 }");
  const auto& by = *options.value();
  auto x = scroll_offset(by, "x");
  if (!x) co_return std::move(x).error();
  auto y = scroll_offset(by, "y");
  if (!y) co_return std::move(y).error();
  // A null or missing first argument means no element: the code below then scrolls the desktop
  // side or the page itself. Any other value must parse as a selector.
  if (!calls::json_arg(args, 0).is_null()) {
    auto selectors = calls::selector_arg(args, 0);
    if (!selectors) co_return std::move(selectors).error();
    co_return co_await act(
        state, selectors.value(),
        input::ElementAction{input::ElementAction::Scroll{.x = x.value(), .y = y.value()}});
  }
  if (const surface::DesktopRun* desktop = step_desktop(state)) {
    // The empty `element` tells the worker that the script named none.
    desktop::protocol::Op request(
        desktop::protocol::op::Scroll{.element = std::nullopt, .x = x.value(), .y = y.value()});
    auto scrolled = co_await surface::desktop_act(std::move(request), *desktop);
    if (!scrolled) co_return std::move(scrolled).error();
    co_return co_await settle_then_null(state);
  }
  auto page = step_page(state);
  if (!page) co_return std::move(page).error();
  // Falls back to the root element where the document has no scrolling element. The 'instant'
  // behaviour overrides smooth scrolling set by the page's styles, so the move is complete before
  // settling starts. Both offsets are finite here, so each is written as a plain number.
  const std::string expression =
      "(() => { const s = document.scrollingElement || document.documentElement; s.scrollBy({ left: " +
      text::float_display(x.value()) + ", top: " + text::float_display(y.value()) +
      ", behavior: 'instant' }); })()";
  TAV_CO_TRY(co_await page::page_evaluate(*page.value(), expression));
  co_return co_await settle_then_null(state);
}

}  // namespace tav::runner::steps
