// The desktop worker's own window and its notification-area icon: a hidden top-level window owned
// by a thread of its own (the tray thread), the icon with its tooltip and menu, a one-second timer,
// the session-change notifications of Windows and the low-level mouse and keyboard hooks. What the
// icon says and what a menu choice or an input event means is the worker's (`TrayEvents`); this
// facility only carries the messages between Windows and it.
//
// Threads: `start` starts the tray thread and returns at once; every `TrayEvents` call is made on
// the tray thread. `post_update`, `post_set_hooks` and `destroy` may be called from any thread;
// they post to the window and do nothing while it does not exist (before it was created, or when
// its creation failed). `system_tray_window()` gives this system's (Windows: user32 and shell32;
// elsewhere: a window that is never created).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tav::platform {

// The tray menu's entries besides the disabled status line.
inline constexpr std::uint32_t kMenuPause = 1001;
inline constexpr std::uint32_t kMenuStopSharing = 1002;
inline constexpr std::uint32_t kMenuDetach = 1003;

// Session-change codes of WM_WTSSESSION_CHANGE that the worker reads.
inline constexpr std::uint32_t kSessionConsoleDisconnect = 2;
inline constexpr std::uint32_t kSessionRemoteDisconnect = 4;
inline constexpr std::uint32_t kSessionLock = 7;

// The longest tooltip the icon shows, in UTF-16 units; the rest is cut.
inline constexpr std::size_t kTooltipUnits = 127;

struct TrayMenuEntry {
  std::uint32_t id = 0;
  std::string text;
  bool checked = false;
};

class TrayEvents {
 public:
  virtual ~TrayEvents() = default;
  // The tooltip, uncut (the icon cuts it, the menu's first line shows it whole).
  virtual std::string tooltip_text() = 0;
  // The menu's entries after the status line and the separator.
  virtual std::vector<TrayMenuEntry> menu_entries() = 0;
  // The window, icon, notification and timer are in place, or the timer fired.
  virtual void on_refresh() = 0;
  virtual void on_session_change(std::uint32_t code) = 0;
  // A menu entry was chosen (never called for a dismissed menu).
  virtual void on_menu_choice(std::uint32_t id) = 0;
  // A low-level input event; `injected` when a program made it.
  virtual void on_input(bool mouse, bool injected, std::uint64_t message, std::uint32_t flags) = 0;
  // Setting a hook failed; the system's text.
  virtual void on_hooks_failed(const std::string& text) = 0;
};

class TrayWindow {
 public:
  virtual ~TrayWindow() = default;
  // Starts the tray thread, which creates the window and serves it with `events` (which must outlive
  // the window). Fails only when the thread cannot be started.
  virtual bool start(TrayEvents& events) = 0;
  // Whether the window exists now.
  virtual bool exists() = 0;
  // The icon shows the current tooltip.
  virtual void post_update() = 0;
  virtual void post_set_hooks(bool install) = 0;
  // Destroys the window on its thread: hooks and icon go, the thread ends.
  virtual void destroy() = 0;
};

// This system's; one per process.
TrayWindow& system_tray_window();

// The tooltip as the icon holds it: UTF-16, at most `kTooltipUnits` units (a surrogate pair that
// would straddle the cut loses its second half), without a terminator.
std::u16string tooltip_units(const std::string& tooltip);

}  // namespace tav::platform
