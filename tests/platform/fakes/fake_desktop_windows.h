// Scripted desktop windows for the tests of code that looks for windows and closes them: the test
// sets the windows and their texts; a window asked to close goes away unless it is set to refuse
// (as a window with unsaved work does), and bringing a window to the front can be refused too.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_windows.h"

namespace tav::platform {

class FakeDesktopWindows final : public DesktopWindows {
 public:
  void add_window(WindowFacts window, std::vector<WindowFacts> children = {}) {
    const std::lock_guard lock(mutex_);
    children_[window.id] = std::move(children);
    windows_.push_back(std::move(window));
  }
  void set_text(WindowId window, std::string text) {
    const std::lock_guard lock(mutex_);
    texts_[window] = std::move(text);
  }
  // `window` stays open when asked to close.
  void refuse_close(WindowId window) {
    const std::lock_guard lock(mutex_);
    refusing_close_.insert(window);
  }
  // Bringing any window to the front fails with `text` (as Windows' foreground lock does).
  void refuse_foreground(std::string text) {
    const std::lock_guard lock(mutex_);
    foreground_refusal_ = std::move(text);
  }
  // The windows asked to close, in order.
  std::vector<WindowId> close_requests() const {
    const std::lock_guard lock(mutex_);
    return close_requests_;
  }

  std::vector<WindowFacts> top_level_windows() override {
    const std::lock_guard lock(mutex_);
    return windows_;
  }
  std::vector<WindowFacts> child_windows(WindowId parent) override {
    const std::lock_guard lock(mutex_);
    const auto found = children_.find(parent);
    return found == children_.end() ? std::vector<WindowFacts>() : found->second;
  }
  Result<std::string> window_text(WindowId window) override {
    const std::lock_guard lock(mutex_);
    const auto found = texts_.find(window);
    if (found == texts_.end()) return Error("Invalid window handle. (os error 1400)");
    return found->second;
  }
  Result<void> close_window(WindowId window) override {
    const std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.id == window; });
    if (found == windows_.end()) return Error("Invalid window handle. (os error 1400)");
    close_requests_.push_back(window);
    if (!refusing_close_.contains(window)) windows_.erase(found);
    return ok();
  }
  Result<void> bring_to_front(WindowId window) override {
    const std::lock_guard lock(mutex_);
    if (foreground_refusal_) return Error(*foreground_refusal_);
    const bool known =
        std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.id == window; });
    if (!known) return Error("Invalid window handle. (os error 1400)");
    return ok();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<WindowFacts> windows_;                       // guarded by `mutex_`
  std::map<WindowId, std::vector<WindowFacts>> children_;  // guarded by `mutex_`
  std::map<WindowId, std::string> texts_;                  // guarded by `mutex_`
  std::set<WindowId> refusing_close_;                      // guarded by `mutex_`
  std::optional<std::string> foreground_refusal_;          // guarded by `mutex_`
  std::vector<WindowId> close_requests_;                   // guarded by `mutex_`
};

}  // namespace tav::platform
