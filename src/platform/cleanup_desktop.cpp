#include "platform/cleanup_desktop.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tav::platform {
namespace {

// Linux has no Windows desktop: no windows, an empty clipboard and no keyboard layouts to restore.
class LinuxCleanupDesktop final : public CleanupDesktop {
 public:
  std::vector<CleanupWindow> windows() override { return {}; }
  bool is_visible_window(WindowId /*window*/) override { return false; }
  void post_close(WindowId /*window*/) override {}
  std::optional<std::uint32_t> owner_of_class(std::string_view /*class_name*/) override {
    return std::nullopt;
  }
  std::uint32_t own_pid() override { return static_cast<std::uint32_t>(::getpid()); }
  std::string own_executable() override {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
  }
  std::optional<std::string> environment(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
  std::optional<FileStamp> file_stamp(const std::string& path) override {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    const auto written = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    return FileStamp{size, static_cast<std::uint64_t>(written.time_since_epoch().count())};
  }
  std::optional<std::string> read_file(const std::string& path) override {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return bytes;
  }
  int clipboard_formats() override { return 0; }
  Result<void> empty_clipboard() override { return ok(); }
  std::optional<bool> clipboard_history_enabled() override { return std::nullopt; }
  bool clear_clipboard_history() override { return false; }
  std::optional<Rect> work_area() override { return std::nullopt; }
  std::optional<std::string> initial_keyboard_indicators() override { return std::nullopt; }
  KeyboardLayout default_input_layout() override { return 0; }
  std::vector<std::string> preload_values() override { return {}; }
  KeyboardLayout thread_default_layout() override { return 0; }
  std::vector<KeyboardLayout> loaded_layouts() override { return {}; }
  bool unload_layout(KeyboardLayout /*layout*/) override { return false; }
  bool activate_layout_for_session(KeyboardLayout /*layout*/) override { return false; }
  void activate_keyboard_layout(KeyboardLayout /*layout*/) override {}
  std::optional<WindowId> foreground_window() override { return std::nullopt; }
  KeyboardLayout window_layout(WindowId /*window*/) override { return 0; }
  bool switch_window_layout(WindowId /*window*/, KeyboardLayout /*layout*/) override { return false; }
};

}  // namespace

CleanupDesktop& system_cleanup_desktop() {
  static LinuxCleanupDesktop desktop;
  return desktop;
}

}  // namespace tav::platform
