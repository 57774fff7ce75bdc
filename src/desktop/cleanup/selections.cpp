#include "desktop/cleanup/selections.h"

#include <algorithm>

#include "base/text/quote.h"
#include "base/text/unicode.h"

namespace tav::desktop::cleanup {

std::vector<platform::CleanupWindow> windows_to_close(const std::vector<platform::CleanupWindow>& windows,
                                                      std::uint32_t excluded_pid,
                                                      const std::set<std::uint32_t>& pids,
                                                      const std::set<platform::WindowId>* keep) {
  std::vector<platform::CleanupWindow> selected;
  for (const platform::CleanupWindow& window : windows) {
    if (!window.visible || window.pid == excluded_pid || !pids.contains(window.pid)) continue;
    if (is_shell_window_class(window.class_name)) continue;
    if (keep != nullptr ? keep->contains(window.hwnd) : text::trim_white_space(window.title).empty())
      continue;
    selected.push_back(window);
  }
  return selected;
}

std::vector<platform::SessionProcess> processes_to_end(
    const std::vector<platform::SessionProcess>& processes, const std::set<ProcessStamp>* spared,
    std::optional<std::int64_t> since_ms,
    const std::function<bool(const platform::SessionProcess&)>& is_kept) {
  std::vector<platform::SessionProcess> selected;
  for (const platform::SessionProcess& process : processes) {
    if (!process.same_user || !process.path) continue;
    if (spared != nullptr && spared->contains(ProcessStamp{process.pid, process.started_ms})) continue;
    // An unknown start is the smallest time, so it never counts as started since.
    if (since_ms && process.started_ms < *since_ms) continue;
    if (is_kept(process)) continue;
    selected.push_back(process);
  }
  return selected;
}

void append_still_held(platform::InputDevice& device, const std::vector<HeldInput>& entries,
                       std::vector<std::string>& texts) {
  for (const HeldInput& entry : entries) {
    if (device.is_down(entry.vk)) texts.push_back(std::string(entry.name) + " stays held");
  }
}

std::vector<std::string> other_copies_of_executable(const std::vector<platform::SessionProcess>& processes,
                                                    std::string_view full_path, std::string_view file_name) {
  std::vector<std::string> copies;
  for (const platform::SessionProcess& process : processes) {
    if (!process.path || same_ignoring_ascii_case(*process.path, full_path)) continue;
    if (same_ignoring_ascii_case(protocol::path_file_name(*process.path), file_name))
      copies.push_back(*process.path);
  }
  return copies;
}

std::string window_description(std::string_view title, std::string_view process_name) {
  return text::quoted(title) + " (" + std::string(process_name) + ")";
}

std::vector<std::string> without_adjacent_repeats(std::vector<std::string> texts) {
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

}  // namespace tav::desktop::cleanup
