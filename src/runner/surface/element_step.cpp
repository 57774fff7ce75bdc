/*
 * Carries out one action on the element that a selector designates, on a page or on the desktop,
 * within one deadline. Both `element_action` methods first check the selectors, then send image
 * templates to `act_on_image`, which finds the picture and clicks or hovers at its centre. Other
 * page selectors are handed to the browser's element actions, while desktop selectors wait until
 * the element meets the need that `action_need` gives and then become a request to the worker.
 * Check and select read the worker's answer to see whether the action took effect, and each has
 * its own way of trying again. No state is kept between calls: the deadline, the run and the
 * selector are passed down through every step.
 */
#include "runner/surface/element_step.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/async/sleep.h"
#include "base/text/unicode.h"
#include "runner/page/page_commands.h"
#include "runner/surface/desktop_messages.h"
#include "runner/surface/desktop_requests.h"
#include "runner/surface/internal/surface_parts.h"

namespace tav::runner::surface {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using desktop::protocol::Need;
using desktop::protocol::PointerNeed;

namespace {

// The longest pause before a select is tried again while something covers the option.
constexpr auto kSelectRetry = std::chrono::milliseconds(150);

// Joins several lambdas into one visitor by inheriting from each. The using-declaration brings all
// their call operators into one overload set; without it the call would be ambiguous between the
// bases.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets `Overloaded{...}` deduce its base types from the lambdas, whose types cannot be written
// out.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Meant for buttons other than the left one: anything that is not `Right` is named "middle", so
// the caller must deal with a left click before it asks for a name.
std::string_view button_name(api::MouseButton button) {
  return button == api::MouseButton::Right ? "right" : "middle";
}

// Whether the worker's selection `selected` keeps the wanted `options`: one wanted option must be
// among them; no option or several must be exactly as many, every one among them. Texts compare with
// white space collapsed and letter case kept.
bool keeps_selection(const std::vector<std::string>& options, const std::vector<std::string>& selected) {
  // The worker's texts are normalized once here, and each wanted option is normalized when it is
  // looked up, so "New  York" matches "New York" but "new york" does not.
  std::vector<std::string> have;
  for (const auto& each : selected) have.push_back(text::normalize_whitespace(each));
  const auto among = [&](const std::string& option) {
    return std::find(have.begin(), have.end(), text::normalize_whitespace(option)) != have.end();
  };
  // A single option may sit among others: wanting {"A"} accepts {"A", "B"}. Wanting {"A", "B"}
  // rejects {"A", "B", "C"} because the sizes differ, and wanting nothing accepts only an empty
  // selection.
  if (options.size() == 1) return among(options.front());
  return have.size() == options.size() && std::all_of(options.begin(), options.end(), among);
}

// Makes at most two attempts. The first asks for the state without a click; only if the worker
// then reports another state does the second wait for the element again and ask with the click
// flag set. A refusal of either attempt ends the step with its message.
asio::awaitable<api::StepResult<void>> desktop_check(Clock::time_point deadline, const DesktopRun& run,
                                                     const api::ScriptSelector& selector,
                                                     const desktop::protocol::Element& element, bool wanted) {
  // The worker reports the state as text, not as a bool, because there is a third value, "mixed".
  // The wanted state is therefore turned into the same words for the comparison.
  const std::string_view wanted_text = wanted ? "true" : "false";
  // Each request is a named local: g++ 12 destroys a temporary built inside the co_await expression
  // twice.
  desktop::protocol::Op first_check = desktop::protocol::op::Check{element.id, wanted, false};
  TAV_CO_TRY(auto first, co_await desktop_act(std::move(first_check), run));
  if (first.refused) co_return refusal_message(selector, "check", *first.refused);
  if (first.checked == wanted_text) co_return tav::ok();
  // The second attempt clicks, so it needs more of the pointer than the `PointerNeed::No` that
  // `action_need` gives a check. An element that was ready for the first attempt may still have to
  // be waited for here.
  const Need clickable{true, false, PointerNeed::Always};
  TAV_CO_TRY(auto again, co_await desktop_wait_ready(deadline, run, selector, clickable));
  // Uses the id from the second wait, not the one passed in, since the wait looked the selector up
  // again.
  desktop::protocol::Op second_check = desktop::protocol::op::Check{again.id, wanted, true};
  TAV_CO_TRY(auto second, co_await desktop_act(std::move(second_check), run));
  const auto& acted = second;
  if (acted.refused) co_return refusal_message(selector, "check", *acted.refused);
  if (acted.checked == wanted_text) co_return tav::ok();
  // "mixed" gets its own message, because the last one names the opposite of the wanted state and
  // would call a mixed box checked or unchecked.
  if (acted.checked == "mixed")
    co_return api::StepError::fail(api::selector_text(selector) + " is still mixed after a click");
  co_return api::StepError::fail(api::selector_text(selector) + " is still " +
                                 (wanted ? "unchecked" : "checked") + " after a click");
}

// Repeats the request while something covers the option and the deadline has not passed. `element`
// is taken by value because each retry replaces it with the one the new wait returns, and the next
// request uses that id.
asio::awaitable<api::StepResult<void>> desktop_select(Clock::time_point deadline, const DesktopRun& run,
                                                      const api::ScriptSelector& selector,
                                                      desktop::protocol::Element element,
                                                      const std::vector<std::string>& options, Need need) {
  while (true) {
    desktop::protocol::Op select_op = desktop::protocol::op::Select{element.id, options};
    TAV_CO_TRY(auto acted, co_await desktop_act(std::move(select_op), run));
    const auto& answer = acted;
    if (answer.refused) {
      const bool covered = std::holds_alternative<desktop::protocol::refusal::Covered>(*answer.refused);
      // Time is read from and slept on the run's own clock, so that the comparison with `deadline`
      // and the pause agree.
      const time::Clock& clock = *run.control->clock();
      const auto now = clock.monotonic_now();
      // Only a `Covered` refusal is worth another try; any other is final. Once the deadline is
      // reached, even a covered option ends the step, with the refusal as its message.
      if (!covered || now >= deadline) co_return refusal_message(selector, "select", *answer.refused);
      // The pause is cut to the time left: with 40 ms to go it sleeps 40 ms, not 150. The check
      // above guarantees that the difference is positive. The explicit template argument is needed
      // because the two durations have different types.
      co_await async::sleep_for(clock, std::min<Clock::duration>(kSelectRetry, deadline - now));
      // Readiness is asked for again with the same need, as the surface may have changed during
      // the pause. If this wait fails, its error replaces the earlier refusal.
      auto ready = co_await desktop_wait_ready(deadline, run, selector, need);
      if (!ready) co_return std::move(ready).error();
      element = std::move(ready).value();
      continue;
    }
    // An accepted request is not yet a success: the selection the worker reports must match the
    // wanted options. A mismatch fails at once and is not retried.
    if (keeps_selection(options, answer.selected)) co_return tav::ok();
    co_return api::StepError::fail(api::selector_text(selector) + " did not keep the selection: it has " +
                                   option_list_text(answer.selected));
  }
}

}  // namespace

// The visit has one handler for each kind of action and no catch-all, so a new alternative in the
// variant does not compile until its need is decided here.
Need action_need(const input::ElementAction& action) {
  return std::visit(Overloaded{
                        [](const input::ElementAction::Click& click) {
                          // Only a plain left click gets `PointerNeed::Click`. A double click
                          // (count 2) or a right click gets `PointerNeed::Always`.
                          const bool single_left = click.count <= 1 && click.button == api::MouseButton::Left;
                          return Need{true, false, single_left ? PointerNeed::Click : PointerNeed::Always};
                        },
                        [](const input::ElementAction::Hover&) {
                          return Need{false, false, PointerNeed::Always};
                        },
                        [](const input::ElementAction::Fill&) {
                          return Need{true, true, PointerNeed::No};
                        },
                        [](const input::ElementAction::Clear&) {
                          return Need{true, true, PointerNeed::No};
                        },
                        [](const input::ElementAction::Check&) {
                          // This is the need of the first attempt only; `desktop_check` builds a
                          // stricter one before it clicks.
                          return Need{true, false, PointerNeed::No};
                        },
                        [](const input::ElementAction::Select&) {
                          return Need{true, false, PointerNeed::No};
                        },
                        [](const input::ElementAction::Scroll&) {
                          return Need{false, false, PointerNeed::Wheel};
                        },
                        [](const input::ElementAction::Drag&) {
                          return Need{true, false, PointerNeed::Always};
                        },
                    },
                    action.value);
}

// With x = 100, width = 50 and scale = 2, the middle lies at 125 in the screenshot and the result
// is 62.5. The fraction is kept, not rounded.
MatchPoint match_click_point(const ImageMatch& match) {
  return MatchPoint{(match.x + match.width * 0.5) / match.scale,
                    (match.y + match.height * 0.5) / match.scale};
}

namespace surface_parts {

// Must be given an image template selector, since the result of the wait is read as an
// `ImageMatch` without a test. The image has to become visible before the kind of action is looked
// at, so an unsupported action is refused only after it was found.
asio::awaitable<api::StepResult<std::optional<std::string>>> act_on_image(Clock::time_point deadline,
                                                                          const RunSurface& surface,
                                                                          const api::ScriptSelector& selector,
                                                                          const input::ElementAction& action,
                                                                          const TestFiles& files) {
  TAV_CO_TRY(auto found, co_await surface.wait_state(deadline, selector, WantedState::Visible, files));
  // A visible wait answers the match whenever it succeeds.
  const auto match = std::get<ImageMatch>(*found);
  const auto point = match_click_point(match);
  if (const auto* click = std::get_if<input::ElementAction::Click>(&action.value)) {
    TAV_CO_TRY(co_await surface.click_at(point.x, point.y, click->count, click->button));
    // An image match has no frame label to report, so success is an empty optional.
    co_return std::optional<std::string>();
  }
  if (std::holds_alternative<input::ElementAction::Hover>(action.value)) {
    // Hovering goes through the page's mouse, so a surface that has no page parts is refused here.
    const auto* browser = surface.page_parts();
    if (browser == nullptr)
      co_return api::StepError::error("hover on an image template selector is for browser tests");
    // The page is looked up after the wait, so the hover goes to the page that is current by then.
    auto page = surface_parts::current_page(*browser);
    if (!page) co_return std::move(page).error();
    TAV_CO_TRY(co_await page::mouse_move(*page.value(), point.x, point.y));
    co_return std::optional<std::string>();
  }
  co_return api::StepError::error(api::selector_text(selector) +
                                  " is an image template selector and supports click and hover only");
}

}  // namespace surface_parts

namespace {

// The checks both kinds make before they act: the selectors fit the surface, an image template acts
// on its match, and a drag never ends on an image template.
api::StepResult<void> check_action_selectors(const RunSurface& surface, const api::ScriptSelector& selector,
                                             const input::ElementAction& action) {
  if (auto fits = surface.check_selector(selector); !fits) return std::move(fits).error();
  const auto* drag = std::get_if<input::ElementAction::Drag>(&action.value);
  if (drag != nullptr) {
    if (auto fits = surface.check_selector(drag->to); !fits) return std::move(fits).error();
  }
  // Only a drag from an ordinary element onto an image is refused here. If the source is an image
  // too, the check passes and `act_on_image` refuses the drag, naming the source selector.
  if (drag != nullptr && !std::holds_alternative<api::ImageTemplate>(selector.form) &&
      std::holds_alternative<api::ImageTemplate>(drag->to.form)) {
    return api::StepError::error(api::selector_text(drag->to) +
                                 " is an image template selector and cannot be a drag target");
  }
  return tav::ok();
}

}  // namespace

asio::awaitable<api::StepResult<std::optional<std::string>>> PageSurface::element_action(
    Clock::time_point deadline, const api::ScriptSelector& selector, const input::ElementAction& action,
    const TestFiles& files) const {
  // The selectors are checked before any waiting, so one that does not fit the surface fails at
  // once instead of using up the deadline.
  if (auto checked = check_action_selectors(*this, selector, action); !checked)
    co_return std::move(checked).error();
  if (std::holds_alternative<api::ImageTemplate>(selector.form)) {
    co_return co_await surface_parts::act_on_image(deadline, *this, selector, action, files);
  }
  auto page = surface_parts::current_page(parts_);
  if (!page) co_return std::move(page).error();
  // Must precede the call below, which dereferences the control.
  if (parts_.control == nullptr) co_return api::StepError::error("browser: the page has no run to act for");
  // Passes on the browser's own optional string, unlike the image and desktop paths, which succeed
  // with an empty one.
  co_return co_await browser_element_action(deadline, *page.value(), *parts_.control, selector, action);
}

asio::awaitable<api::StepResult<std::optional<std::string>>> DesktopSurface::element_action(
    Clock::time_point deadline, const api::ScriptSelector& selector, const input::ElementAction& action,
    const TestFiles& files) const {
  if (auto checked = check_action_selectors(*this, selector, action); !checked)
    co_return std::move(checked).error();
  if (std::holds_alternative<api::ImageTemplate>(selector.form)) {
    co_return co_await surface_parts::act_on_image(deadline, *this, selector, action, files);
  }
  // Guards the dereference of the run in the next call. Image templates have already branched off
  // above, so they do not reach this test.
  if (parts_.run == nullptr)
    co_return api::StepError::error("desktop: no application was started for the run");
  TAV_CO_TRY(co_await desktop_element_action(deadline, *parts_.run, selector, action));
  co_return std::optional<std::string>();
}

// Waits once for readiness, then tries the action kinds in turn; each branch returns, so at most
// one of them runs. Check and select also get the deadline, because they may wait again.
asio::awaitable<api::StepResult<void>> desktop_element_action(Clock::time_point deadline,
                                                              const DesktopRun& run,
                                                              const api::ScriptSelector& selector,
                                                              const input::ElementAction& action) {
  const auto need = action_need(action);
  TAV_CO_TRY(auto ready, co_await desktop_wait_ready(deadline, run, selector, need));
  const auto element = std::move(ready);
  const auto id = element.id;
  if (const auto* click = std::get_if<input::ElementAction::Click>(&action.value)) {
    desktop::protocol::Op op = desktop::protocol::op::Click{id, click->count};
    // As with a click at a point, the left button uses the request that carries no button. That
    // also keeps `button_name` from being asked about it.
    if (click->button != api::MouseButton::Left) {
      op = desktop::protocol::op::ClickButton{id, click->count, std::string(button_name(click->button))};
    }
    auto sent = co_await desktop_request(run, std::move(op));
    if (!sent) co_return std::move(sent).error();
    co_return tav::ok();
  }
  if (std::holds_alternative<input::ElementAction::Hover>(action.value)) {
    desktop::protocol::Op hover = desktop::protocol::op::Hover{id};
    auto sent = co_await desktop_request(run, std::move(hover));
    if (!sent) co_return std::move(sent).error();
    co_return tav::ok();
  }
  if (std::holds_alternative<input::ElementAction::Fill>(action.value) ||
      std::holds_alternative<input::ElementAction::Clear>(action.value)) {
    // Fill and clear share this branch: `fill` is null for a clear, which leaves the `Clear`
    // request in place. Filling with an empty text still sends `Fill`.
    const auto* fill = std::get_if<input::ElementAction::Fill>(&action.value);
    desktop::protocol::Op op = desktop::protocol::op::Clear{id};
    if (fill != nullptr) op = desktop::protocol::op::Fill{id, fill->text};
    auto sent = co_await desktop_request(run, std::move(op));
    // Only fill and clear pass their failure through `explain_container_match`, which gets the
    // matched element and the selector to word the error.
    if (!sent) co_return explain_container_match(std::move(sent).error(), element, selector);
    co_return tav::ok();
  }
  if (const auto* scroll = std::get_if<input::ElementAction::Scroll>(&action.value)) {
    desktop::protocol::Op scroll_op = desktop::protocol::op::Scroll{id, scroll->x, scroll->y};
    TAV_CO_TRY(co_await desktop_act(std::move(scroll_op), run));
    co_return tav::ok();
  }
  if (const auto* drag = std::get_if<input::ElementAction::Drag>(&action.value)) {
    // The target is waited for after the source, under the same deadline and the same need, so
    // time spent on the source is lost to the target. Both ids must be known before the single
    // drag request is sent.
    TAV_CO_TRY(auto target, co_await desktop_wait_ready(deadline, run, drag->to, need));
    desktop::protocol::Op drag_op = desktop::protocol::op::Drag{id, target.id};
    TAV_CO_TRY(co_await desktop_request(run, std::move(drag_op)));
    co_return tav::ok();
  }
  if (const auto* check = std::get_if<input::ElementAction::Check>(&action.value)) {
    co_return co_await desktop_check(deadline, run, selector, element, check->checked);
  }
  // Select is the only kind left here. `std::get` throws if the variant holds anything else, so a
  // new kind of action needs its own branch above this line.
  const auto& select = std::get<input::ElementAction::Select>(action.value);
  co_return co_await desktop_select(deadline, run, selector, element, select.options, need);
}

}  // namespace tav::runner::surface
