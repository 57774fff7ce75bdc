#include "platform/desktop_windows.h"

#include "platform/not_available.h"

namespace tav::platform {
namespace {

class LinuxDesktopWindows final : public DesktopWindows {
 public:
  std::vector<WindowFacts> top_level_windows() override { return {}; }
  std::vector<WindowFacts> child_windows(WindowId /*parent*/) override { return {}; }
  Result<std::string> window_text(WindowId /*window*/) override { return not_available(); }
  Result<void> close_window(WindowId /*window*/) override { return not_available(); }
  Result<void> bring_to_front(WindowId /*window*/) override { return not_available(); }
};

}  // namespace

DesktopWindows& system_desktop_windows() {
  static LinuxDesktopWindows windows;
  return windows;
}

}  // namespace tav::platform
