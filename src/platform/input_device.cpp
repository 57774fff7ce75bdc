#include "platform/input_device.h"

#include "platform/not_available.h"

namespace tav::platform {
namespace {

// Linux has no desktop of the kind the desktop worker drives.
class LinuxInputDevice final : public InputDevice {
 public:
  Result<void> send_input(std::span<const InputEvent> /*events*/) override { return not_available(); }
  Result<void> set_cursor_pos(Point /*point*/) override { return not_available(); }
  std::chrono::milliseconds double_click_time() override { return std::chrono::milliseconds(500); }
  Rect virtual_screen() override { return {}; }
  KeyboardLayout foreground_layout() override { return 0; }
  std::uint16_t scan_code(std::uint16_t /*vk*/, KeyboardLayout /*layout*/) override { return 0; }
  std::int16_t key_for_unit(char16_t /*unit*/, KeyboardLayout /*layout*/) override { return -1; }
  bool is_down(std::uint16_t /*vk*/) override { return false; }
  bool is_toggled(std::uint16_t /*vk*/) override { return false; }
};

}  // namespace

InputDevice& system_input_device() {
  static LinuxInputDevice device;
  return device;
}

}  // namespace tav::platform
