// The windows of the desktop this process runs on: their facts, the text of a control, and asking a
// window to close (WM_CLOSE), the way a user's click on its close box does. Synthetic input and
// screen capture act on them (input_device.h, screen_capture.h).
//
// `DesktopWindows` is the facility; `system_desktop_windows()` gives this system's (Windows: user32;
// Linux: "not available on this system" and empty lists), `FakeDesktopWindows`
// (tests/platform/fakes/fake_desktop_windows.h) a scripted one for the callers' tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"

namespace tav::platform {

// A window's handle as a number; 0 is no window.
using WindowId = std::uint64_t;

struct WindowFacts {
  WindowId id = 0;
  std::uint32_t pid = 0;   // the process that owns the window
  std::string title;       // the window text, at most 1024 UTF-16 units, as UTF-8
  std::string class_name;  // the window class
  bool visible = false;
  Rect bounds;
  friend bool operator==(const WindowFacts&, const WindowFacts&) = default;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;

  // The top-level windows, front to back (at most 4096).
  virtual std::vector<WindowFacts> top_level_windows() = 0;
  // The controls inside `parent`, in the system's order (at most 4096); empty for no such window.
  virtual std::vector<WindowFacts> child_windows(WindowId parent) = 0;
  // The current text of a window or control (an edit box's content), at most 64 KiB.
  virtual Result<std::string> window_text(WindowId window) = 0;
  // Asks the window to close (WM_CLOSE, which the window may refuse); returns once the request is
  // queued.
  virtual Result<void> close_window(WindowId window) = 0;
  // Makes `window` the foreground window, so that synthetic input reaches it.
  virtual Result<void> bring_to_front(WindowId window) = 0;
};

// This system's windows; lives as long as the program.
DesktopWindows& system_desktop_windows();

}  // namespace tav::platform
