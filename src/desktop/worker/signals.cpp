/*
 * Works out whether the desktop can be used, reports changes of that state, and records what
 * disturbs a test. `begin_watch` opens an empty list and resets the input counters; session, menu
 * and input events then feed them through `note_interruption`, and `end_watch` closes the list and
 * hands it over. The mutex is not recursive, so methods that take it must be called with it
 * released; this is why locked blocks here are short and end before the next such call.
 */
#include "desktop/worker/signals.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/json/record.h"

namespace tav::desktop::worker {
namespace {

constexpr std::string_view kIdle = "idle";

// Active is not an interruption, but falls through to Paused so that each path returns a value.
// `refresh_session_state` filters Active out before it calls this.
protocol::Interrupt interrupt_of(protocol::Usable state) {
  switch (state) {
    case protocol::Usable::Locked:
      return protocol::Interrupt::Locked;
    case protocol::Usable::Disconnected:
      return protocol::Interrupt::Disconnected;
    case protocol::Usable::SecureDesktop:
      return protocol::Interrupt::SecureDesktop;
    case protocol::Usable::Paused:
    case protocol::Usable::Active:
      break;
  }
  return protocol::Interrupt::Paused;
}

}  // namespace

WorkerSignals::WorkerSignals(platform::WorkerDesktop& desktop, const time::Clock& clock,
                             platform::TrayWindow& tray, LineSink errors, bool paired)
    : desktop_(desktop),
      clock_(clock),
      tray_(tray),
      errors_(std::move(errors)),
      paired_(paired),
      status_(kIdle) {}

void WorkerSignals::tray_show_text(std::string text) {
  {
    const std::lock_guard lock(mutex_);
    status_ = std::move(text);
  }
  // Posted after the lock is released, since the tray's `tooltip_text` takes the same mutex.
  tray_.post_update();
}

void WorkerSignals::set_tray_notice(std::optional<std::string> notice) {
  std::string status;
  {
    const std::lock_guard lock(mutex_);
    notice_ = std::move(notice);
    // The status is copied out and written back by `tray_show_text`, which also posts the update.
    // The lock is free in between, so this relies on one thread making both calls.
    status = status_;
  }
  tray_show_text(std::move(status));
}

// Copies the guarded texts under the lock and formats them after it. With notice "Disk full",
// status "idle", a pause and no watch, the result is "Disk full. Tavolin tests: idle (paused)".
std::string WorkerSignals::tooltip_text() {
  std::string status;
  std::string notice;
  {
    const std::lock_guard lock(mutex_);
    status = status_;
    if (notice_) notice = *notice_ + ". ";
  }
  const std::string_view paused = paused_.load() ? " (paused)" : "";
  if (watching_.load()) {
    return fmt::format("{}A test is running: do not use the mouse or keyboard. Tavolin: {}{}", notice, status,
                       paused);
  }
  return fmt::format("{}Tavolin tests: {}{}", notice, status, paused);
}

std::vector<platform::TrayMenuEntry> WorkerSignals::menu_entries() {
  std::vector<platform::TrayMenuEntry> entries{
      {platform::kMenuPause, "Pause tests on this desktop", paused_.load()},
      {platform::kMenuDetach, "Detach safely to console", false},
  };
  if (paired_) entries.push_back({platform::kMenuStopSharing, "Stop sharing this desktop", false});
  return entries;
}

// The order sets the priority: a session both disconnected and locked reports Disconnected, and a
// pause shows only when nothing else blocks the desktop. A flag that is not known counts as false.
protocol::Usable WorkerSignals::session_usable_state() {
  const platform::SessionFlags flags = desktop_.session_state();
  if (flags.disconnected.value_or(false)) return protocol::Usable::Disconnected;
  if (flags.locked.value_or(false)) return protocol::Usable::Locked;
  if (!desktop_.input_desktop_is_default()) return protocol::Usable::SecureDesktop;
  if (paused_.load()) return protocol::Usable::Paused;
  return protocol::Usable::Active;
}

void WorkerSignals::refresh_session_state() {
  const protocol::Usable state = session_usable_state();
  {
    // The line is written under the lock, so that lines appear in the order of the changes.
    const std::lock_guard lock(mutex_);
    // `reported_` starts empty, so the first call writes a line even when the state is Active.
    if (reported_ != state) {
      reported_ = state;
      errors_(fmt::format("tavolin-agent: desktop {}", json::enum_name(state)));
    }
  }
  // Runs even when the state has not changed, so a watch that begins on a locked desktop still
  // records the lock. It stays outside the block above because `note_interruption` locks the mutex
  // itself.
  if (state != protocol::Usable::Active) note_interruption(interrupt_of(state));
}

void WorkerSignals::note_interruption(protocol::Interrupt what) {
  if (!watching_.load()) return;
  const std::lock_guard lock(mutex_);
  // Checked again under the lock, because `end_watch` may have taken the list since the flag was
  // read.
  if (!interruptions_) return;
  const std::int64_t now = std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count(), 0);
  auto& list = *interruptions_;
  // Keeps the first entry of each kind: locks at 1000 and 5000 ms leave only the one at 1000.
  if (std::any_of(list.begin(), list.end(),
                  [&](const protocol::Interruption& entry) { return entry.what == what; })) {
    return;
  }
  list.push_back(protocol::Interruption{what, now});
  // The wall clock can be set back, so a later entry may carry an earlier stamp. The stable sort
  // keeps the arrival order of equal stamps.
  std::stable_sort(
      list.begin(), list.end(),
      [](const protocol::Interruption& a, const protocol::Interruption& b) { return a.at_ms < b.at_ms; });
}

// The list and counters are ready before `watching_` turns true, as events on the tray thread may
// arrive from then on. The refresh comes last, because an existing lock or pause would be ignored
// before the flag is set.
void WorkerSignals::begin_watch() {
  {
    const std::lock_guard lock(mutex_);
    interruptions_.emplace();
  }
  injected_.store(0);
  physical_.store(0);
  watching_.store(true);
  tray_.post_set_hooks(true);
  tray_.post_update();
  refresh_session_state();
}

std::vector<protocol::Interruption> WorkerSignals::end_watch() {
  // Cleared first, so that new events stop being noted before the list is taken.
  watching_.store(false);
  tray_.post_set_hooks(false);
  tray_.post_update();
  std::vector<protocol::Interruption> list;
  {
    const std::lock_guard lock(mutex_);
    if (interruptions_) list = std::move(*interruptions_);
    interruptions_.reset();
  }
  // Reads and zeroes in one step, so an event counted at the same moment is not overwritten by a
  // separate store.
  const std::uint64_t injected = injected_.exchange(0);
  const std::uint64_t physical = physical_.exchange(0);
  if (injected == 0 && physical == 0 && list.empty()) return list;
  std::string what;
  for (const protocol::Interruption& entry : list) {
    if (!what.empty()) what += "; ";
    what += protocol::interrupt_description(entry.what);
  }
  if (what.empty()) what = "no interruption";
  errors_(
      fmt::format("desktop watch: {} injected and {} physical input events; {}", injected, physical, what));
  return list;
}

// Notes the event itself before refreshing, since a session locked and quickly unlocked may
// already look active when its state is read. Other codes only refresh, which reports a return to
// Active.
void WorkerSignals::on_session_change(std::uint32_t code) {
  if (code == platform::kSessionConsoleDisconnect || code == platform::kSessionRemoteDisconnect) {
    note_interruption(protocol::Interrupt::Disconnected);
  } else if (code == platform::kSessionLock) {
    note_interruption(protocol::Interrupt::Locked);
  }
  refresh_session_state();
}

void WorkerSignals::on_menu_choice(std::uint32_t id) {
  if (id == platform::kMenuPause) {
    bool was = paused_.load();
    // A failed exchange reloads `was`, so the retry flips the current value. The weak form may
    // also fail without a change, hence the loop.
    while (!paused_.compare_exchange_weak(was, !was)) {
    }
    refresh_session_state();
    tray_.post_update();
  } else if (id == platform::kMenuDetach) {
    errors_(kDetachLine);
  } else if (id == platform::kMenuStopSharing) {
    errors_(kStopSharingLine);
  }
}

void WorkerSignals::on_input(bool mouse, bool injected, std::uint64_t message, std::uint32_t flags) {
  if (injected) {
    injected_.fetch_add(1);
    return;
  }
  // `fetch_add` returns the count before the addition, so only the first physical event since the
  // last reset writes a line. Three key events give one line and a count of 3.
  if (physical_.fetch_add(1) == 0) {
    errors_(fmt::format("desktop watch: physical input ({} message {:#x}, flags {:#x}) while a test runs",
                        mouse ? "mouse" : "keyboard", message, flags));
  }
  note_interruption(protocol::Interrupt::HumanInput);
}

// Only reported: the watch goes on, and session changes and pauses are still recorded.
void WorkerSignals::on_hooks_failed(const std::string& text) {
  errors_(fmt::format("desktop watch: installing the input hooks failed: {}", text));
}

}  // namespace tav::desktop::worker
