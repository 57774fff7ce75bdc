// What the desktop cleanup asks of the session's desktop besides processes and input: its
// top-level windows (cloaked ones count as hidden) and closing them, the owners of the shell's
// windows, the clipboard and its history, the work area, the keyboard layouts and the account's
// lock-key and layout settings, and file identities (Windows: user32, the clipboard,
// WinRT's clipboard history, the registry, the text services framework).
//
// `CleanupDesktop` is the facility; `system_cleanup_desktop()` gives this system's (Linux: no
// windows, an empty clipboard, no layouts), `FakeCleanupDesktop`
// (tests/platform/fakes/fake_cleanup_desktop.h) a scripted desktop for the cleanup's tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "platform/input_device.h"
#include "platform/window_id.h"

namespace tav::platform {

// One top-level window as the cleanup sees it.
struct CleanupWindow {
  std::string class_name;  // at most 256 UTF-16 units
  std::string title;       // at most 256 UTF-16 units
  WindowId hwnd = 0;
  std::uint32_t pid = 0;
  // Visible and not cloaked by the desktop window manager.
  bool visible = false;
  friend bool operator==(const CleanupWindow&, const CleanupWindow&) = default;
};

// A file's identity for telling whether it changed: its size and last-write time.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t written = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

class CleanupDesktop {
 public:
  virtual ~CleanupDesktop() = default;

  // Windows, front to back.
  virtual std::vector<CleanupWindow> windows() = 0;
  // Whether `window` still is a window and visible.
  virtual bool is_visible_window(WindowId window) = 0;
  // Posts WM_CLOSE.
  virtual void post_close(WindowId window) = 0;
  // The process that owns the first window of `class_name` (FindWindowW); none when none.
  virtual std::optional<std::uint32_t> owner_of_class(std::string_view class_name) = 0;

  virtual std::uint32_t own_pid() = 0;
  // The full path of the running executable; empty when unknown.
  virtual std::string own_executable() = 0;
  // An environment variable; none when unset or not Unicode.
  virtual std::optional<std::string> environment(std::string_view name) = 0;
  virtual std::optional<FileStamp> file_stamp(const std::string& path) = 0;
  virtual std::optional<std::string> read_file(const std::string& path) = 0;

  // The number of clipboard formats now.
  virtual int clipboard_formats() = 0;
  // Opens the clipboard (no owner), empties and closes it; the failure is the system's text.
  virtual Result<void> empty_clipboard() = 0;
  // Whether the clipboard history is on; none when that cannot be asked.
  virtual std::optional<bool> clipboard_history_enabled() = 0;
  // Clears the history; true when the system says it did.
  virtual bool clear_clipboard_history() = 0;

  // The work area of the primary monitor (SPI_GETWORKAREA) as left, top, right, bottom.
  virtual std::optional<Rect> work_area() = 0;

  // The account's "InitialKeyboardIndicators" setting as stored; none when it cannot be read.
  virtual std::optional<std::string> initial_keyboard_indicators() = 0;
  // The default input language's layout (SPI_GETDEFAULTINPUTLANG); 0 when unknown.
  virtual KeyboardLayout default_input_layout() = 0;
  // The data of the account's preloaded layouts (HKCU\Keyboard Layout\Preload), in value order.
  virtual std::vector<std::string> preload_values() = 0;
  // The layout a newly started thread of this process gets; 0 when unknown.
  virtual KeyboardLayout thread_default_layout() = 0;
  // The layouts loaded in the session (at most 64).
  virtual std::vector<KeyboardLayout> loaded_layouts() = 0;
  virtual bool unload_layout(KeyboardLayout layout) = 0;
  // Makes the layout active for the session through the text services framework, on a thread of
  // its own; failures are written to the standard error.
  virtual bool activate_layout_for_session(KeyboardLayout layout) = 0;
  virtual void activate_keyboard_layout(KeyboardLayout layout) = 0;
  virtual std::optional<WindowId> foreground_window() = 0;
  // The layout of the thread that owns `window`; 0 when it has none.
  virtual KeyboardLayout window_layout(WindowId window) = 0;
  // Asks the window's thread to switch to the layout and waits up to 300 ms for it.
  virtual bool switch_window_layout(WindowId window, KeyboardLayout layout) = 0;
};

// This system's desktop; lives as long as the program.
CleanupDesktop& system_cleanup_desktop();

}  // namespace tav::platform
