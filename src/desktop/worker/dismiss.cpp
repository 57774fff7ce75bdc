/*
 * Picks a window by the dismiss rules and gets rid of it by the means its rule names: a control to
 * press, keys to send or, with neither, a close message. The candidates are listed once, before
 * anything is touched, so each is looked up again where its current state matters. A window that
 * can't be acted on is passed over for the next one.
 */
#include "desktop/worker/dismiss.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "desktop/element/actions.h"
#include "desktop/input/synthetic_input.h"
#include "desktop/worker/internal/worker_desk.h"

namespace tav::desktop::worker {
namespace {

using namespace std::chrono_literals;

constexpr auto kPressPause = 50ms;
// With a look every 50 ms this allows about 30 looks before the wait is given up.
constexpr auto kGoneWait = 1500ms;
constexpr auto kGonePoll = 50ms;

std::vector<platform::TopWindow> dismiss_candidates(WorkerContext& worker,
                                                    std::optional<platform::WindowId> covering) {
  std::vector<platform::TopWindow> candidates;
  const auto main = worker.state.main_window;
  const auto listed = [&](platform::WindowId handle) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const platform::TopWindow& window) { return window.handle == handle; });
  };
  // A handle whose window has gone by now gives no facts and is left out.
  const auto add = [&](platform::WindowId handle) {
    if (auto facts = worker.desktop.window_info(handle)) candidates.push_back(std::move(*facts));
  };
  if (covering && covering != main) add(*covering);
  if (const auto foreground = worker.desktop.foreground_window();
      foreground && foreground != main && foreground != covering) {
    add(*foreground);
  }
  // The covering and foreground windows turn up here again, so `listed` keeps them from being
  // tried twice.
  for (const platform::WindowId handle : worker.desktop.top_level_windows()) {
    if (handle != main && !listed(handle)) add(handle);
  }
  return candidates;
}

bool act_on(WorkerContext& worker, const platform::TopWindow& window, const protocol::DismissRule& rule) {
  if (rule.click) {
    internal::WorkerDesk desk(worker);
    const auto info = desk.window_info(window.handle);
    if (!info) return false;
    const auto pressed = uia::press_in_window(worker.elements, desk, *info, *rule.click);
    // An error and a control that wasn't pressed both count as not acted on.
    return pressed && pressed.value();
  }
  if (rule.press) {
    (void)worker.desktop.set_foreground(window.handle);
    // Keys go to the window in front, so the change of foreground gets a moment to take effect.
    time::sleep_thread_for(worker.clock, kPressPause);
    return input::press_keys(worker.facilities.input, worker.clock, *rule.press).has_value();
  }
  // Posting doesn't wait for the window, so true means only that the close was asked for; the
  // caller does the waiting.
  worker.desktop.post_close(window.handle);
  return true;
}

}  // namespace

const protocol::DismissRule* find_dismiss_rule(const std::vector<protocol::DismissRule>& rules,
                                               std::string_view title) {
  const std::string lowered_title = text::to_lower(title);
  for (const protocol::DismissRule& rule : rules) {
    const std::string wanted = text::to_lower(text::trim_white_space(rule.window));
    // An empty text occurs in every title, so a blank rule would otherwise match the first window
    // looked at.
    if (wanted.empty()) continue;
    if (lowered_title.find(wanted) != std::string::npos) return &rule;
  }
  return nullptr;
}

bool dismiss_unexpected_window(WorkerContext& worker, std::optional<platform::WindowId> covering) {
  if (worker.state.dismiss_rules.empty()) return false;
  for (const platform::TopWindow& window : dismiss_candidates(worker, covering)) {
    const protocol::DismissRule* rule = find_dismiss_rule(worker.state.dismiss_rules, window.title);
    if (rule == nullptr) continue;
    worker.errors(fmt::format("dismissing unexpected window {} (matched rule {})", text::quoted(window.title),
                              text::quoted(rule->window)));
    if (!act_on(worker, window, *rule)) continue;
    const time::MonotonicInstant deadline = worker.clock.monotonic_now() + kGoneWait;
    while (worker.clock.monotonic_now() < deadline && worker.desktop.window_info(window.handle)) {
      time::sleep_thread_for(worker.clock, kGonePoll);
    }
    // Also reached when the time runs out with the window still there; callers bound their own
    // repeats.
    return true;
  }
  return false;
}

}  // namespace tav::desktop::worker
