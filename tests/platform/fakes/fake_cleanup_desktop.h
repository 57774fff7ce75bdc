// A scripted desktop for the cleanup's tests: windows that close when asked (or refuse to), a
// clipboard that another program may hold for a while, a clipboard history, keyboard layouts and
// the account's settings, and files. Its timing reads the test's clock: a held clipboard or a
// settling layout changes once the clock has reached its instant.
#pragma once

#include <algorithm>
#include <map>
#include <set>

#include "base/time/clock.h"
#include "platform/cleanup_desktop.h"

namespace tav::platform {

class FakeCleanupDesktop final : public CleanupDesktop {
 public:
  explicit FakeCleanupDesktop(const time::Clock& clock) : clock_(clock) {}

  void add_window(CleanupWindow window) { windows_.push_back(std::move(window)); }
  void refuse_close(WindowId window) { refusing_close_.insert(window); }
  void set_class_owner(std::string class_name, std::uint32_t pid) {
    class_owners_[std::move(class_name)] = pid;
  }
  void set_own(std::uint32_t pid, std::string executable) {
    own_pid_ = pid;
    own_executable_ = std::move(executable);
  }
  void set_environment(std::string name, std::string value) {
    environment_[std::move(name)] = std::move(value);
  }
  void set_file(std::string path, std::string bytes, std::uint64_t written = 1) {
    files_[std::move(path)] = {std::move(bytes), written};
  }
  // The clipboard holds `formats` formats; another program holds it open for `held`.
  void set_clipboard(int formats, std::chrono::milliseconds held = {}) {
    clipboard_formats_ = formats;
    clipboard_free_at_ = clock_.monotonic_now() + held;
  }
  void set_clipboard_history(std::optional<bool> enabled) { history_enabled_ = enabled; }
  void set_work_area(std::optional<Rect> area) { work_area_ = area; }
  void set_initial_keyboard_indicators(std::optional<std::string> value) { indicators_ = std::move(value); }
  void set_layouts(KeyboardLayout default_layout, std::vector<std::string> preload,
                   std::vector<KeyboardLayout> loaded, KeyboardLayout current) {
    default_layout_ = default_layout;
    preload_ = std::move(preload);
    loaded_ = std::move(loaded);
    current_layout_ = current;
  }
  // Activating a layout for the session, or switching a window, makes it current when set.
  void set_activation_works(bool works) { activation_works_ = works; }
  // The layout becomes current by itself once `delay` has passed on the clock.
  void settle_layout_after(KeyboardLayout layout, std::chrono::milliseconds delay) {
    settling_ = {layout, clock_.monotonic_now() + delay};
  }

  const std::vector<WindowId>& close_requests() const { return close_requests_; }
  const std::vector<KeyboardLayout>& unloaded() const { return unloaded_layouts_; }
  int activations() const { return activations_; }
  bool history_cleared() const { return history_cleared_; }
  int clipboard_empties() const { return clipboard_empties_; }

  std::vector<CleanupWindow> windows() override { return windows_; }
  bool is_visible_window(WindowId window) override {
    return std::any_of(windows_.begin(), windows_.end(),
                       [&](const CleanupWindow& entry) { return entry.hwnd == window && entry.visible; });
  }
  void post_close(WindowId window) override {
    close_requests_.push_back(window);
    if (refusing_close_.contains(window)) return;
    std::erase_if(windows_, [&](const CleanupWindow& entry) { return entry.hwnd == window; });
  }
  std::optional<std::uint32_t> owner_of_class(std::string_view class_name) override {
    const auto found = class_owners_.find(std::string(class_name));
    if (found == class_owners_.end()) return std::nullopt;
    return found->second;
  }
  std::uint32_t own_pid() override { return own_pid_; }
  std::string own_executable() override { return own_executable_; }
  std::optional<std::string> environment(std::string_view name) override {
    const auto found = environment_.find(std::string(name));
    if (found == environment_.end()) return std::nullopt;
    return found->second;
  }
  std::optional<FileStamp> file_stamp(const std::string& path) override {
    const auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    ++stamp_reads_;
    return FileStamp{found->second.first.size(), found->second.second};
  }
  std::optional<std::string> read_file(const std::string& path) override {
    const auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    ++file_reads_;
    return found->second.first;
  }
  int file_reads() const { return file_reads_; }

  int clipboard_formats() override { return clipboard_formats_; }
  Result<void> empty_clipboard() override {
    if (clock_.monotonic_now() < clipboard_free_at_) return Error("Access is denied. (os error 5)");
    clipboard_formats_ = 0;
    ++clipboard_empties_;
    return ok();
  }
  std::optional<bool> clipboard_history_enabled() override { return history_enabled_; }
  bool clear_clipboard_history() override {
    history_cleared_ = true;
    return true;
  }
  std::optional<Rect> work_area() override { return work_area_; }
  std::optional<std::string> initial_keyboard_indicators() override { return indicators_; }
  KeyboardLayout default_input_layout() override { return default_layout_; }
  std::vector<std::string> preload_values() override { return preload_; }
  KeyboardLayout thread_default_layout() override {
    settle();
    return current_layout_;
  }
  std::vector<KeyboardLayout> loaded_layouts() override { return loaded_; }
  bool unload_layout(KeyboardLayout layout) override {
    settle();
    const auto found = std::find(loaded_.begin(), loaded_.end(), layout);
    if (found == loaded_.end()) return false;
    loaded_.erase(found);
    unloaded_layouts_.push_back(layout);
    // Unloading the current layout makes the next loaded one current.
    if (layout == current_layout_) current_layout_ = loaded_.empty() ? 0 : loaded_.front();
    return true;
  }
  bool activate_layout_for_session(KeyboardLayout layout) override {
    settle();
    ++activations_;
    if (activation_works_) current_layout_ = layout;
    return activation_works_;
  }
  void activate_keyboard_layout(KeyboardLayout layout) override {
    settle();
    if (activation_works_) current_layout_ = layout;
  }
  std::optional<WindowId> foreground_window() override { return std::nullopt; }
  KeyboardLayout window_layout(WindowId window) override {
    const auto found = window_layouts_.find(window);
    return found == window_layouts_.end() ? 0 : found->second;
  }
  void set_window_layout(WindowId window, KeyboardLayout layout) { window_layouts_[window] = layout; }
  bool switch_window_layout(WindowId window, KeyboardLayout layout) override {
    settle();
    if (!activation_works_) return false;
    current_layout_ = layout;
    window_layouts_[window] = layout;
    return true;
  }

 private:
  // A settling layout whose instant has come is current from then on.
  void settle() {
    if (settling_ && clock_.monotonic_now() >= settling_->second) {
      current_layout_ = settling_->first;
      settling_.reset();
    }
  }

  const time::Clock& clock_;
  std::vector<CleanupWindow> windows_;
  std::set<WindowId> refusing_close_;
  std::vector<WindowId> close_requests_;
  std::map<std::string, std::uint32_t> class_owners_;
  std::uint32_t own_pid_ = 100;
  std::string own_executable_ = "C:\\Program Files\\Tavolin\\tavolin-agent.exe";
  std::map<std::string, std::string> environment_;
  std::map<std::string, std::pair<std::string, std::uint64_t>> files_;
  int file_reads_ = 0;
  int stamp_reads_ = 0;
  int clipboard_formats_ = 0;
  time::MonotonicInstant clipboard_free_at_{};
  int clipboard_empties_ = 0;
  std::optional<bool> history_enabled_ = false;
  bool history_cleared_ = false;
  std::optional<Rect> work_area_ = Rect{0, 0, 1920, 1040};
  std::optional<std::string> indicators_ = "0";
  KeyboardLayout default_layout_ = 0x04090409;
  std::vector<std::string> preload_ = {"00000409"};
  std::vector<KeyboardLayout> loaded_ = {0x04090409};
  KeyboardLayout current_layout_ = 0x04090409;
  bool activation_works_ = true;
  std::optional<std::pair<KeyboardLayout, time::MonotonicInstant>> settling_;
  std::vector<KeyboardLayout> unloaded_layouts_;
  std::map<WindowId, KeyboardLayout> window_layouts_;
  int activations_ = 0;
};

}  // namespace tav::platform
