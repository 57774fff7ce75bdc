// The system's input queue and the few facts that synthetic input needs: events in, the pointer
// placed, the double-click time, the virtual screen, the keyboard layout of the foreground window
// and the keys held down (Windows: SendInput, SetCursorPos, GetAsyncKeyState, VkKeyScanExW).
//
// `InputDevice` is the facility; `system_input_device()` gives this system's (Linux: every event
// refused with "not available on this system"), `FakeInputDevice`
// (tests/platform/fakes/fake_input_device.h) a scripted one that records what it was given, for the
// tests of the code that plans input.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/geometry.h"

namespace tav::platform {

// One input record as SendInput takes it; times and extra information are always 0.
struct InputEvent {
  enum class Kind : std::uint8_t { Mouse, Key };
  Kind kind = Kind::Mouse;
  // Mouse: the position (absolute 0..65535 with kMouseAbsolute, else relative pixels).
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  // Mouse: the wheel amount (signed) or the side button.
  std::int32_t mouse_data = 0;
  // Mouse or key flags, as the system defines them (the constants below).
  std::uint32_t flags = 0;
  // Key: the virtual key and the scan code (a UTF-16 unit with kKeyUnicode).
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseSideUp = 0x0100;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHorizontalWheel = 0x1000;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyUnicode = 0x0004;

// A keyboard layout handle's value (an HKL); 0 is none.
using KeyboardLayout = std::uint64_t;

class InputDevice {
 public:
  virtual ~InputDevice() = default;

  // Sends `events` in one call, so that no other input comes between them. When the system took
  // fewer, fails with "input was blocked (<taken> of <given> events sent): <system error>".
  virtual Result<void> send_input(std::span<const InputEvent> events) = 0;
  // Puts the pointer on a screen point; the failure is the system's text.
  virtual Result<void> set_cursor_pos(Point point) = 0;
  virtual std::chrono::milliseconds double_click_time() = 0;
  // The virtual screen: the bounding box of all monitors.
  virtual Rect virtual_screen() = 0;
  // The layout of the thread that owns the foreground window.
  virtual KeyboardLayout foreground_layout() = 0;
  // The scan code of a virtual key in `layout` (0: the calling thread's).
  virtual std::uint16_t scan_code(std::uint16_t vk, KeyboardLayout layout) = 0;
  // VkKeyScanExW: the virtual key in the low byte, the shift state in the high byte; −1 for none.
  virtual std::int16_t key_for_unit(char16_t unit, KeyboardLayout layout) = 0;
  // Whether the key or mouse button is down now (GetAsyncKeyState's high bit).
  virtual bool is_down(std::uint16_t vk) = 0;
  // Whether a lock key is switched on (GetKeyState's low bit).
  virtual bool is_toggled(std::uint16_t vk) = 0;
};

// This system's input; lives as long as the program.
InputDevice& system_input_device();

}  // namespace tav::platform
