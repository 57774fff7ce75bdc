// Synthetic input through SendInput; the pointer through SetCursorPos, which places it in the
// physical pixels of the per-monitor DPI aware worker.
#include "platform/input_device.h"

#include <windows.h>

#include <vector>

#include "platform/win32/error.h"

namespace tav::platform {
namespace {

INPUT to_input(const InputEvent& event) {
  INPUT input{};
  if (event.kind == InputEvent::Kind::Mouse) {
    input.type = INPUT_MOUSE;
    input.mi.dx = event.dx;
    input.mi.dy = event.dy;
    input.mi.mouseData = static_cast<DWORD>(event.mouse_data);
    input.mi.dwFlags = event.flags;
  } else {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = event.vk;
    input.ki.wScan = event.scan;
    input.ki.dwFlags = event.flags;
  }
  return input;
}

class Win32InputDevice final : public InputDevice {
 public:
  Result<void> send_input(std::span<const InputEvent> events) override {
    if (events.empty()) return ok();
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    for (const InputEvent& event : events) inputs.push_back(to_input(event));
    const UINT sent = ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) {
      // A secure desktop or a window of higher integrity takes nothing; the count says how much.
      return Error("input was blocked (" + std::to_string(sent) + " of " + std::to_string(inputs.size()) +
                   " events sent): " + win32::error_text(::GetLastError()));
    }
    return ok();
  }

  Result<void> set_cursor_pos(Point point) override {
    if (!::SetCursorPos(point.x, point.y))
      return Error(win32::windows_failure_text_of_error(::GetLastError()));
    return ok();
  }

  std::chrono::milliseconds double_click_time() override {
    return std::chrono::milliseconds(::GetDoubleClickTime());
  }

  Rect virtual_screen() override {
    return Rect{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }

  KeyboardLayout foreground_layout() override {
    const HWND foreground = ::GetForegroundWindow();
    const DWORD thread = foreground != nullptr ? ::GetWindowThreadProcessId(foreground, nullptr) : 0;
    return static_cast<KeyboardLayout>(reinterpret_cast<std::uintptr_t>(::GetKeyboardLayout(thread)));
  }

  std::uint16_t scan_code(std::uint16_t vk, KeyboardLayout layout) override {
    if (layout == 0) return static_cast<std::uint16_t>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    return static_cast<std::uint16_t>(
        ::MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, reinterpret_cast<HKL>(static_cast<std::uintptr_t>(layout))));
  }

  std::int16_t key_for_unit(char16_t unit, KeyboardLayout layout) override {
    return static_cast<std::int16_t>(
        ::VkKeyScanExW(static_cast<WCHAR>(unit), reinterpret_cast<HKL>(static_cast<std::uintptr_t>(layout))));
  }

  bool is_down(std::uint16_t vk) override { return ::GetAsyncKeyState(vk) < 0; }
  bool is_toggled(std::uint16_t vk) override { return (::GetKeyState(vk) & 1) != 0; }
};

}  // namespace

InputDevice& system_input_device() {
  static Win32InputDevice device;
  return device;
}

}  // namespace tav::platform
