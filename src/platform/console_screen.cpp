#include "platform/console_screen.h"

namespace tav::platform {
namespace {

class LinuxConsoleScreen final : public ConsoleScreen {
 public:
  void prepare() override {}
  bool worker_window_present() override { return false; }
  void stop_on_console_events(std::atomic<bool>& /*stop*/) override {}
  bool key_down(int /*virtual_key*/) override { return false; }
  std::optional<Point> cursor() override { return std::nullopt; }
  WindowId root_window_at(Point /*point*/) override { return 0; }
  WindowId root_of(WindowId /*window*/) override { return 0; }
  WindowId foreground_window() override { return 0; }
  std::uint32_t double_click_time_ms() override { return 500; }
  Result<void> copy_text(const std::string& /*text*/) override {
    return Error("not available on this system");
  }
  void show_frame(const Rect& /*rect*/) override {}
  void hide_frame() override {}
  void close_frame() override {}
  void handle_messages() override {}
};

}  // namespace

ConsoleScreen& system_console_screen() {
  static LinuxConsoleScreen screen;
  return screen;
}

}  // namespace tav::platform
