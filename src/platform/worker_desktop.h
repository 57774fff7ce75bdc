// What the desktop worker asks of the session it runs in: the top-level windows and their facts,
// the foreground and bringing a window to it, closing a window the way its close box does, the
// session's connection and lock state, the screens, the environment's user, and starting an app. The
// worker's polls and pauses run on the `time::Clock` it is given beside this.
//
// `system_worker_desktop()` gives this system's: on Windows user32, the terminal services,
// CreateProcessW and the packaged-app activation manager; on other systems there are no windows
// and starting an app fails with "not available on this system". `FakeWorkerDesktop`
// (tests/platform/fakes/fake_worker_desktop.h) scripts windows that appear after a while on the test's
// clock, refuse to close or to come to the front, for the worker's tests.
//
// The worker calls all of this on its request thread; `session_state` is also asked by its tray
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "platform/top_window.h"
#include "platform/window_id.h"

namespace tav::platform {

// What the system says of this process's session; none where a query failed.
struct SessionFlags {
  std::optional<bool> disconnected;
  std::optional<bool> locked;
};

class WorkerDesktop {
 public:
  virtual ~WorkerDesktop() = default;

  // Every top-level window, visible or not, front to back.
  virtual std::vector<WindowId> top_level_windows() = 0;
  // The window's facts; none unless it exists and is visible.
  virtual std::optional<TopWindow> window_info(WindowId window) = 0;
  virtual std::optional<WindowId> foreground_window() = 0;
  // The top-level window under a screen point (the root of the window there); 0 for none.
  virtual WindowId root_window_at(Point point) = 0;
  // The root ancestor of a window (itself for a top-level one); 0 when there is no such window.
  virtual WindowId root_window_of(WindowId window) = 0;
  // The window's style bits; 0 when they cannot be read.
  virtual std::uint32_t window_style(WindowId window) = 0;
  // The image path of a process; none when it cannot be read.
  virtual std::optional<std::string> process_image_path(std::uint32_t pid) = 0;

  // Posts WM_CLOSE, which the window may ignore.
  virtual void post_close(WindowId window) = 0;
  // Shows a minimised window again (SW_RESTORE).
  virtual void restore_window(WindowId window) = 0;
  // SetForegroundWindow alone; whether the system took it.
  virtual bool set_foreground(WindowId window) = 0;
  // Everything a program may do to get the foreground for `window`: attach to the input of the
  // foreground's and the window's threads, restore it when minimised, bring it to the top, make it
  // the foreground, active and focused window, and detach again. The caller checks the outcome.
  virtual void force_foreground(WindowId window) = 0;

  // Whether the input desktop is the user's default desktop (not the lock screen or a UAC prompt);
  // false when it cannot be opened.
  virtual bool input_desktop_is_default() = 0;
  virtual std::uint32_t current_session() = 0;
  virtual SessionFlags session_state() = 0;
  // The box around all monitors.
  virtual Rect virtual_screen() = 0;
  // The primary monitor's size in pixels (0 when unknown) and its effective DPI (none when unknown).
  virtual Size primary_screen_size() = 0;
  virtual std::optional<std::uint32_t> primary_dpi() = 0;
  // An environment variable; none when unset or not Unicode.
  virtual std::optional<std::string> environment(std::string_view name) = 0;

  // Starts `path` with `args` (after the program itself), its standard streams on the null device,
  // in `working_dir` when given. The process id, or the system's text ("… (os error 2)").
  virtual Result<std::uint32_t> start_program(const std::string& path, const std::vector<std::string>& args,
                                              const std::optional<std::string>& working_dir) = 0;
  // Activates a packaged app by its AppUserModelID; its process id, or the system's text.
  virtual Result<std::uint32_t> activate_packaged_app(const std::string& app_user_model_id) = 0;
};

// This system's; lives as long as the program.
WorkerDesktop& system_worker_desktop();

}  // namespace tav::platform
