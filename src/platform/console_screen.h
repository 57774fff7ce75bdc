// The screen of the person at the console, for the tools `desktop spy` and `desktop record`, which
// run in the person's own session: key states and the cursor, the top-level window under a point,
// the foreground window, the clipboard, the spy's red frame around a control, and the console's
// stop events. The window facts come from `WorkerDesktop` (worker_desktop.h).
//
// `system_console_screen()` gives this system's (Windows: user32 and the console; Linux: no keys,
// no cursor, no windows, and "not available on this system" for the clipboard). The callers' tests
// script their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/geometry.h"
#include "platform/worker_desktop.h"

namespace tav::platform {

class ConsoleScreen {
 public:
  virtual ~ConsoleScreen() = default;
  // Per-monitor DPI awareness (cursor positions and rectangles in physical pixels) and the
  // multithreaded COM apartment for the calling thread; failures are ignored.
  virtual void prepare() = 0;
  // Whether the desktop worker's window is on this desktop: desktop tests run in this session.
  virtual bool worker_window_present() = 0;
  // From now on Ctrl+C, Ctrl+Break and the console's closing set `stop` (which must outlive the
  // process's use of it) instead of ending the process.
  virtual void stop_on_console_events(std::atomic<bool>& stop) = 0;
  // Whether the key (a virtual-key code) is down now.
  virtual bool key_down(int virtual_key) = 0;
  // The cursor position in screen pixels; none when it cannot be read.
  virtual std::optional<Point> cursor() = 0;
  // The top-level window under a screen point; 0 for none.
  virtual WindowId root_window_at(Point point) = 0;
  // The root ancestor of a window; 0 when it has none.
  virtual WindowId root_of(WindowId window) = 0;
  virtual WindowId foreground_window() = 0;
  virtual std::uint32_t double_click_time_ms() = 0;
  // Puts the text on the clipboard; the error names the failing step and the system's reason.
  virtual Result<void> copy_text(const std::string& text) = 0;
  // The red frame, 3 pixels thick, just outside the rectangle; shown above every other window
  // without taking the focus or the mouse.
  virtual void show_frame(const Rect& rect) = 0;
  virtual void hide_frame() = 0;
  // Destroys the frame's windows and what they were drawn with; a later `show_frame` makes them
  // again.
  virtual void close_frame() = 0;
  // Handles the thread's pending window messages (the frame's among them); the tools call it at
  // every poll, and pause between polls on their clock.
  virtual void handle_messages() = 0;
};

// This system's screen; lives as long as the program.
ConsoleScreen& system_console_screen();

}  // namespace tav::platform
