#include "runner/calls/deadlines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "runner/calls/call_args.h"
#include "runner/calls/run_records.h"

namespace tav::runner::calls {
namespace {

using namespace std::chrono_literals;

constexpr auto kDefaultWait = 10s;
constexpr auto kRunMargin = 250ms;
constexpr auto kCaptureGrace = 2s;

// The script's time-out in whole milliseconds; none when absent, negative, NaN or infinite.
std::optional<std::chrono::milliseconds> counted_timeout(std::optional<double> timeout_ms) {
  if (!timeout_ms || !std::isfinite(*timeout_ms) || *timeout_ms < 0) return std::nullopt;
  // The steady clock counts nanoseconds in 64 bits, so a time-out is capped where adding it to a
  // reading could overflow; such an instant is beyond every run's deadline anyway.
  constexpr std::int64_t kWholeCap = std::numeric_limits<std::int64_t>::max() / 4'000'000;
  constexpr auto kCap = static_cast<double>(kWholeCap);
  const double whole = std::trunc(*timeout_ms);
  return std::chrono::milliseconds(static_cast<std::int64_t>(whole >= kCap ? kCap : whole));
}

time::MonotonicInstant earlier(time::MonotonicInstant preferred, time::MonotonicInstant other) {
  return other < preferred ? other : preferred;
}

// The run's deadline less the margin; the deadline itself when that is not representable.
time::MonotonicInstant margin_deadline(const RunContext& state) {
  const time::MonotonicInstant deadline = state.control->deadline();
  if (deadline.time_since_epoch() < kRunMargin) return deadline;
  return deadline - kRunMargin;
}

}  // namespace

time::MonotonicInstant default_wait_deadline(const RunContext& state) {
  const time::MonotonicInstant bound = margin_deadline(state);
  return earlier(state.clock->monotonic_now() + kDefaultWait, bound);
}

time::MonotonicInstant wait_deadline(const RunContext& state, std::optional<double> timeout_ms) {
  const time::MonotonicInstant bound = margin_deadline(state);
  const auto duration = counted_timeout(timeout_ms).value_or(kDefaultWait);
  return earlier(state.clock->monotonic_now() + duration, bound);
}

time::MonotonicInstant step_deadline(const RunContext& state, std::optional<double> timeout_ms) {
  const auto duration = counted_timeout(timeout_ms);
  if (!duration) return state.control->deadline();
  const time::MonotonicInstant end = state.clock->monotonic_now() + *duration;
  return earlier(end, state.control->deadline());
}

std::chrono::nanoseconds capture_limit(const RunContext& state, std::chrono::nanoseconds limit) {
  const auto left = state.control->deadline() + kCaptureGrace - state.clock->monotonic_now();
  if (left <= std::chrono::nanoseconds::zero()) return std::chrono::nanoseconds::zero();
  return std::min(limit, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
}

void note_selector_fallback(RunState& state, std::span<const api::ScriptSelector> selectors,
                            std::size_t index) {
  if (index == 0 || selectors.size() < 2 || index >= selectors.size()) return;
  state.details.fallback = capture::SelectorFallback{api::script_selector_to_json(selectors.front()),
                                                     api::script_selector_to_json(selectors[index]), index};
  append_output(state, "selector fallback: matched #" + std::to_string(index + 1) + " " +
                           api::selector_text(selectors[index]) + " after primary " +
                           api::selector_text(selectors.front()) + " missed");
}

std::optional<api::StepError> check_selectors_fit_surface(const RunContext& state,
                                                          std::span<const api::ScriptSelector> selectors) {
  for (const api::ScriptSelector& selector : selectors) {
    if (auto fits = state.surface->check_selector(selector); !fits) return std::move(fits).error();
  }
  return std::nullopt;
}

}  // namespace tav::runner::calls
