#include "platform/tray_window.h"

namespace tav::platform {
namespace {

// No notification area here: the window is never created, so nothing is ever posted.
class LinuxTrayWindow final : public TrayWindow {
 public:
  bool start(TrayEvents& /*events*/) override { return true; }
  bool exists() override { return false; }
  void post_update() override {}
  void post_set_hooks(bool /*install*/) override {}
  void destroy() override {}
};

}  // namespace

TrayWindow& system_tray_window() {
  static LinuxTrayWindow window;
  return window;
}

}  // namespace tav::platform
