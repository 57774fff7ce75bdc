/*
 * Implements the desktop interface for a system without Windows sessions, with fixed answers that
 * touch no system state. Queries report nothing found through an empty list, an empty optional or
 * 0, window commands do nothing, and starting an app returns an error. Reading an environment
 * variable is the one method that does real work.
 */
#include "platform/worker_desktop.h"

#include <cstdlib>

#include "platform/not_available.h"

namespace tav::platform {
namespace {

// There are no Windows sessions here: no windows, an active session, and no app can be started.
class LinuxWorkerDesktop final : public WorkerDesktop {
 public:
  std::vector<WindowId> top_level_windows() override { return {}; }
  std::optional<TopWindow> window_info(WindowId /*window*/) override { return std::nullopt; }
  std::optional<WindowId> foreground_window() override { return std::nullopt; }
  WindowId root_window_at(Point /*point*/) override { return 0; }
  WindowId root_window_of(WindowId /*window*/) override { return 0; }
  std::uint32_t window_style(WindowId /*window*/) override { return 0; }
  std::optional<std::string> process_image_path(std::uint32_t /*pid*/) override { return std::nullopt; }
  void post_close(WindowId /*window*/) override {}
  void restore_window(WindowId /*window*/) override {}
  bool set_foreground(WindowId /*window*/) override { return false; }
  void force_foreground(WindowId /*window*/) override {}
  // True, so a caller that waits for the default desktop is not held up here.
  bool input_desktop_is_default() override { return true; }
  std::uint32_t current_session() override { return 0; }
  // Both flags stay empty, which is neither a yes nor a no.
  SessionFlags session_state() override { return {}; }
  Rect virtual_screen() override { return {}; }
  Size primary_screen_size() override { return {}; }
  std::optional<std::uint32_t> primary_dpi() override { return std::nullopt; }
  std::optional<std::string> environment(std::string_view name) override {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // A variable set to nothing gives an empty string, not none.
    return std::string(value);
  }
  Result<std::uint32_t> start_program(const std::string& /*path*/, const std::vector<std::string>& /*args*/,
                                      const std::optional<std::string>& /*working_dir*/) override {
    return not_available();
  }
  Result<std::uint32_t> activate_packaged_app(const std::string& /*app_user_model_id*/) override {
    return not_available();
  }
};

}  // namespace

WorkerDesktop& system_worker_desktop() {
  static LinuxWorkerDesktop desktop;
  return desktop;
}

}  // namespace tav::platform
