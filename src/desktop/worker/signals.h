// What the worker's two threads share: the tray's status text, notice and pause flag, the desktop
// state that the worker reports to the runner on its standard error, and the watch that records
// what interrupts a test while its app is open (the session locked or disconnected, the secure
// desktop, a pause from the tray, a person's mouse or keyboard).
//
// The request thread calls `tray_show_text`, `set_tray_notice`, `begin_watch`, `end_watch` and
// `session_usable_state`; the tray thread calls the `TrayEvents` members (timer, session changes,
// menu choices, hook events). They share atomics and one lock over the status text, the notice,
// the interruption list and the last reported state, held only to read or change them (and to
// write a changed state's line, so that lines appear in the order of the changes).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/clock.h"
#include "desktop/protocol/session.h"
#include "platform/tray_window.h"
#include "platform/worker_desktop.h"

namespace tav::desktop::worker {

// Writes one line (the line feed is added) to the worker's standard error, whole.
using LineSink = std::function<void(std::string_view)>;

inline constexpr std::string_view kDetachLine = "tavolin-agent: detach safely to console";
inline constexpr std::string_view kStopSharingLine = "tavolin-agent: stop sharing this desktop";

class WorkerSignals final : public platform::TrayEvents {
 public:
  WorkerSignals(platform::WorkerDesktop& desktop, const time::Clock& clock, platform::TrayWindow& tray,
                LineSink errors, bool paired);

  // The tray's status ("idle", or what runs); the icon follows at once when the window exists.
  void tray_show_text(std::string text);
  // None removes the notice.
  void set_tray_notice(std::optional<std::string> notice);
  bool paused() const { return paused_.load(); }

  // Which state the session is in now (disconnected, locked, secure desktop, paused, else active).
  protocol::Usable session_usable_state();
  // Reports a change of the state on the standard error and notes a state other than active.
  void refresh_session_state();
  // Records the first time of each kind during a watch; nothing outside one.
  void note_interruption(protocol::Interrupt what);
  void begin_watch();
  // The interruptions of the watch that ends, in time order; empty outside a watch.
  std::vector<protocol::Interruption> end_watch();
  bool watching() const { return watching_.load(); }

  std::string tooltip_text() override;
  std::vector<platform::TrayMenuEntry> menu_entries() override;
  void on_refresh() override { refresh_session_state(); }
  void on_session_change(std::uint32_t code) override;
  void on_menu_choice(std::uint32_t id) override;
  void on_input(bool mouse, bool injected, std::uint64_t message, std::uint32_t flags) override;
  void on_hooks_failed(const std::string& text) override;

 private:
  platform::WorkerDesktop& desktop_;
  const time::Clock& clock_;  // the wall clock stamps the interruptions
  platform::TrayWindow& tray_;
  LineSink errors_;
  const bool paired_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> watching_{false};
  std::atomic<std::uint64_t> injected_{0};
  std::atomic<std::uint64_t> physical_{0};
  // Taken by the request thread and the tray thread alike.
  std::mutex mutex_;
  std::string status_;                                                // guarded by `mutex_`
  std::optional<std::string> notice_;                                 // guarded by `mutex_`
  std::optional<std::vector<protocol::Interruption>> interruptions_;  // guarded by `mutex_`
  std::optional<protocol::Usable> reported_;                          // guarded by `mutex_`
};

}  // namespace tav::desktop::worker
