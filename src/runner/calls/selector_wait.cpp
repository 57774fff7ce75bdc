/*
 * Polls a list of selectors on the run's surface until one settles the wanted state, and turns a
 * missed wait into the message of an element call. `dispatch_step_guard` sets the deadline and
 * calls `run_step_helper`, which leaves a single selector to the surface and polls several itself.
 * Both are coroutines that hold `state` by reference and the selectors as a span, so the caller
 * keeps these alive until the awaitable completes.
 */
#include "runner/calls/selector_wait.h"

#include <algorithm>
#include <chrono>

#include "base/async/sleep.h"
#include "fmt/format.h"
#include "runner/api/wait_tries.h"
#include "runner/calls/call_args.h"
#include "runner/calls/deadlines.h"

namespace tav::runner::calls {
namespace {

using namespace std::chrono_literals;

constexpr auto kPassPause = 100ms;

// An element can be found without being shown, so page and desktop elements answer with their own
// flag.
bool located_visible(const surface::Located& located) {
  if (const auto* element = std::get_if<page::ElementHandle>(&located)) return element->visible;
  if (const auto* element = std::get_if<desktop::protocol::Element>(&located)) return element->visible;
  return true;  // an image match is on the screen
}

}  // namespace

std::string_view selector_state_word(surface::WantedState state) {
  switch (state) {
    case surface::WantedState::Visible:
      return "visible";
    case surface::WantedState::Present:
      return "attached";
    case surface::WantedState::Hidden:
      return "hidden";
  }
  return "visible";
}

boost::asio::awaitable<api::StepResult<SelectorMatch>> run_step_helper(
    time::MonotonicInstant deadline, RunState& state, std::span<const api::ScriptSelector> selectors,
    surface::WantedState wanted) {
  if (auto refusal = check_selectors_fit_surface(state, selectors)) co_return std::move(*refusal);
  // Refused before `front()` is read below; a pass for `Hidden` over no selectors would also
  // succeed at once.
  if (selectors.empty()) co_return api::StepError::error("selector array must not be empty");
  if (selectors.size() == 1) {
    auto found = co_await state.surface->wait_state(deadline, selectors.front(), wanted, state.input.files);
    if (!found) co_return found.error();
    co_return SelectorMatch{std::move(found).value(), selectors.front()};
  }
  using Match = api::StepResult<SelectorMatch>;
  const time::Clock& clock = *state.control->clock();
  const time::MonotonicInstant start = clock.monotonic_now();
  // One pass over the selectors: the match, or none yet.
  auto pass = [&]() -> boost::asio::awaitable<std::optional<Match>> {
    // Asked at the start of each pass, so a run that stops during the pause ends the wait as
    // stopped, not as failed.
    if (state.control->expired()) co_return Match(api::StepError::stopped());
    bool something_visible = false;
    for (std::size_t index = 0; index < selectors.size(); ++index) {
      auto probe = co_await state.surface->locate(selectors[index], state.input.files);
      // An error of the probe itself ends the wait; only "not found" is tried again.
      if (!probe) co_return Match(probe.error());
      const std::optional<surface::Located>& found = probe.value();
      // One visible element spoils the pass, while a missing and an invisible one both count as
      // hidden. If the first selector matches an invisible element and the second nothing, the
      // list is hidden.
      if (wanted == surface::WantedState::Hidden) {
        if (found && located_visible(*found)) {
          something_visible = true;
          break;
        }
        continue;
      }
      // The order of the list decides: with the primary and a fallback both visible, the primary
      // wins. `Present` takes an invisible element too, `Visible` goes on to the next selector.
      if (found && (wanted == surface::WantedState::Present || located_visible(*found))) {
        note_selector_fallback(state, selectors, index);
        co_return Match(SelectorMatch{std::move(probe).value(), selectors[index]});
      }
    }
    if (wanted == surface::WantedState::Hidden && !something_visible) {
      co_return Match(SelectorMatch{std::nullopt, selectors.front()});
    }
    co_return std::nullopt;
  };
  auto matched = co_await api::poll_tries(clock, deadline, kPassPause, pass);
  if (matched) co_return std::move(*matched);
  co_return api::StepError::fail(fmt::format("{} did not become {} within {}s", selector_list_text(selectors),
                                             selector_state_word(wanted),
                                             api::asked_seconds(start, deadline)));
}

boost::asio::awaitable<api::StepResult<SelectorMatch>> dispatch_step_guard(
    RunState& state, std::span<const api::ScriptSelector> selectors) {
  const time::MonotonicInstant deadline = default_wait_deadline(state);
  auto match = co_await run_step_helper(deadline, state, selectors, surface::WantedState::Visible);
  if (match) {
    if (match.value().found) {
      if (const auto* element = std::get_if<page::ElementHandle>(&*match.value().found);
          element && element->frame_label) {
        state.set_frame_note(*element->frame_label);
      }
    }
    co_return match;
  }
  // Only a missed wait is worded anew below; errors and stops pass through unchanged.
  if (match.error().kind() != api::StepError::Kind::Fail) co_return match.error();
  // Whether anything matched at all decides between the two messages.
  bool any = false;
  // Each selector is probed once more without waiting, and a probe that errs counts as no match.
  // An invisible match is enough for "no visible element matches".
  for (const api::ScriptSelector& selector : selectors) {
    auto probe = co_await state.surface->locate(selector, state.input.files);
    if (probe && probe.value()) {
      any = true;
      break;
    }
  }
  const std::string list = selector_list_text(selectors);
  co_return api::StepError::fail(any ? "no visible element matches " + list : "no element matches " + list);
}

}  // namespace tav::runner::calls
