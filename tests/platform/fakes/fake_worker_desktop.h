// A scripted session for the desktop worker's tests. Time is the test's clock: a window that
// "appears after 2 s" appears once the clock has moved on that far (the worker's polls move a
// clock that advances on their sleeps), without the test waiting. Windows are listed front to back
// in the order they were added (`add_window(..., front)` puts one in front); a window may refuse to
// close or to take the foreground.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time/clock.h"
#include "platform/worker_desktop.h"

namespace tav::platform {

// How a scripted window behaves.
struct FakeWindowScript {
  std::int64_t appears_after_ms = 0;  // from now on the fake's clock
  bool refuses_close = false;
  bool refuses_foreground = false;
  std::int64_t closes_after_ms = 0;  // how long it takes to go after WM_CLOSE
  bool front = false;                // listed before the windows there are
};

class FakeWorkerDesktop final : public WorkerDesktop {
 public:
  explicit FakeWorkerDesktop(const time::Clock& clock) : clock_(clock) {}

  void add_window(TopWindow facts, FakeWindowScript script = {}) {
    const std::lock_guard lock(mutex_);
    ScriptedWindow window{.facts = std::move(facts),
                          .appears_at_ms = now_ms() + script.appears_after_ms,
                          .refuses_close = script.refuses_close,
                          .refuses_foreground = script.refuses_foreground,
                          .closes_after_ms = script.closes_after_ms};
    windows_.insert(script.front ? windows_.begin() : windows_.end(), std::move(window));
  }
  // A child window (a control's native window) under the top-level window `root`.
  void add_child_window(WindowId child, WindowId root) {
    const std::lock_guard lock(mutex_);
    roots_[child] = root;
  }
  void set_window_style(WindowId id, std::uint32_t style) {
    const std::lock_guard lock(mutex_);
    styles_[id] = style;
  }
  void set_minimised(WindowId id, bool minimised) {
    const std::lock_guard lock(mutex_);
    if (ScriptedWindow* window = find(id)) window->facts.minimised = minimised;
  }
  void set_visible(WindowId id, bool visible) {
    const std::lock_guard lock(mutex_);
    if (ScriptedWindow* window = find(id)) window->visible = visible;
  }
  void remove_window(WindowId id) {
    const std::lock_guard lock(mutex_);
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](const ScriptedWindow& w) { return w.facts.handle == id; }),
                   windows_.end());
  }
  void set_foreground_window(std::optional<WindowId> window) {
    const std::lock_guard lock(mutex_);
    foreground_ = window;
  }
  void set_input_desktop_default(bool is_default) {
    const std::lock_guard lock(mutex_);
    input_default_ = is_default;
  }
  void set_session(std::uint32_t session, SessionFlags flags) {
    const std::lock_guard lock(mutex_);
    session_ = session;
    flags_ = flags;
  }
  void set_screens(Rect virtual_screen, Size primary, std::optional<std::uint32_t> dpi) {
    const std::lock_guard lock(mutex_);
    virtual_screen_ = virtual_screen;
    primary_ = primary;
    dpi_ = dpi;
  }
  void set_environment(std::string name, std::optional<std::string> value) {
    const std::lock_guard lock(mutex_);
    environment_[std::move(name)] = std::move(value);
  }
  void set_process_path(std::uint32_t pid, std::string path) {
    const std::lock_guard lock(mutex_);
    process_paths_[pid] = std::move(path);
  }
  // The outcome of the next program starts and activations, in order; once used up a start
  // answers process id 4000, 4001, …
  void push_start_outcome(Result<std::uint32_t> outcome) {
    const std::lock_guard lock(mutex_);
    start_outcomes_.push_back(std::move(outcome));
  }

  struct StartCall {
    std::string target;  // the path, or the AppUserModelID
    std::vector<std::string> args;
    std::optional<std::string> working_dir;
    friend bool operator==(const StartCall&, const StartCall&) = default;
  };
  std::vector<StartCall> start_calls() const {
    const std::lock_guard lock(mutex_);
    return start_calls_;
  }
  std::vector<WindowId> close_requests() const {
    const std::lock_guard lock(mutex_);
    return close_requests_;
  }
  std::vector<WindowId> foreground_requests() const {
    const std::lock_guard lock(mutex_);
    return foreground_requests_;
  }
  std::vector<WindowId> restored() const {
    const std::lock_guard lock(mutex_);
    return restored_;
  }
  std::vector<WindowId> top_level_windows() override {
    const std::lock_guard lock(mutex_);
    std::vector<WindowId> ids;
    for (const ScriptedWindow& window : windows_) {
      if (exists(window)) ids.push_back(window.facts.handle);
    }
    return ids;
  }
  std::optional<TopWindow> window_info(WindowId id) override {
    const std::lock_guard lock(mutex_);
    const ScriptedWindow* window = find(id);
    if (window == nullptr || !exists(*window) || !window->visible) return std::nullopt;
    return window->facts;
  }
  // The first visible window, front to back, whose bounds hold the point.
  WindowId root_window_at(Point point) override {
    const std::lock_guard lock(mutex_);
    for (const ScriptedWindow& window : windows_) {
      if (exists(window) && window.visible && window.facts.bounds.contains(point)) return window.facts.handle;
    }
    return 0;
  }
  WindowId root_window_of(WindowId id) override {
    const std::lock_guard lock(mutex_);
    if (const auto root = roots_.find(id); root != roots_.end()) return root->second;
    const ScriptedWindow* window = find(id);
    return window != nullptr && exists(*window) ? id : 0;
  }
  std::uint32_t window_style(WindowId id) override {
    const std::lock_guard lock(mutex_);
    const auto found = styles_.find(id);
    return found == styles_.end() ? 0 : found->second;
  }
  std::optional<WindowId> foreground_window() override {
    const std::lock_guard lock(mutex_);
    if (foreground_) {
      const ScriptedWindow* window = find(*foreground_);
      if (window == nullptr || !exists(*window)) return std::nullopt;
    }
    return foreground_;
  }
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    const std::lock_guard lock(mutex_);
    const auto found = process_paths_.find(pid);
    if (found == process_paths_.end()) return std::nullopt;
    return found->second;
  }
  void post_close(WindowId id) override {
    const std::lock_guard lock(mutex_);
    close_requests_.push_back(id);
    ScriptedWindow* window = find(id);
    if (window == nullptr || window->refuses_close || window->closing_at_ms) return;
    window->closing_at_ms = now_ms() + window->closes_after_ms;
  }
  void restore_window(WindowId id) override {
    const std::lock_guard lock(mutex_);
    restored_.push_back(id);
    if (ScriptedWindow* window = find(id)) window->facts.minimised = false;
  }
  bool set_foreground(WindowId id) override {
    const std::lock_guard lock(mutex_);
    return take_foreground(id);
  }
  void force_foreground(WindowId id) override {
    const std::lock_guard lock(mutex_);
    if (ScriptedWindow* window = find(id)) window->facts.minimised = false;
    (void)take_foreground(id);
  }
  bool input_desktop_is_default() override {
    const std::lock_guard lock(mutex_);
    return input_default_;
  }
  std::uint32_t current_session() override {
    const std::lock_guard lock(mutex_);
    return session_;
  }
  SessionFlags session_state() override {
    const std::lock_guard lock(mutex_);
    return flags_;
  }
  Rect virtual_screen() override {
    const std::lock_guard lock(mutex_);
    return virtual_screen_;
  }
  Size primary_screen_size() override {
    const std::lock_guard lock(mutex_);
    return primary_;
  }
  std::optional<std::uint32_t> primary_dpi() override {
    const std::lock_guard lock(mutex_);
    return dpi_;
  }
  std::optional<std::string> environment(std::string_view name) override {
    const std::lock_guard lock(mutex_);
    const auto found = environment_.find(std::string(name));
    if (found == environment_.end()) return std::nullopt;
    return found->second;
  }
  Result<std::uint32_t> start_program(const std::string& path, const std::vector<std::string>& args,
                                      const std::optional<std::string>& working_dir) override {
    const std::lock_guard lock(mutex_);
    start_calls_.push_back(StartCall{path, args, working_dir});
    return next_start();
  }
  Result<std::uint32_t> activate_packaged_app(const std::string& app_user_model_id) override {
    const std::lock_guard lock(mutex_);
    start_calls_.push_back(StartCall{app_user_model_id, {}, std::nullopt});
    return next_start();
  }

 private:
  struct ScriptedWindow {
    TopWindow facts;
    std::int64_t appears_at_ms = 0;
    bool refuses_close = false;
    bool refuses_foreground = false;
    std::int64_t closes_after_ms = 0;
    bool visible = true;
    std::optional<std::int64_t> closing_at_ms;
  };

  ScriptedWindow* find(WindowId id) {
    for (ScriptedWindow& window : windows_) {
      if (window.facts.handle == id) return &window;
    }
    return nullptr;
  }
  // The clock's monotonic reading in milliseconds.
  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic_now().time_since_epoch())
        .count();
  }
  bool exists(const ScriptedWindow& window) const {
    const std::int64_t now = now_ms();
    if (window.appears_at_ms > now) return false;
    return !window.closing_at_ms || *window.closing_at_ms > now;
  }
  bool take_foreground(WindowId id) {
    foreground_requests_.push_back(id);
    const ScriptedWindow* window = find(id);
    if (window == nullptr || !exists(*window) || window->refuses_foreground) return false;
    foreground_ = id;
    return true;
  }
  Result<std::uint32_t> next_start() {
    if (!start_outcomes_.empty()) {
      auto outcome = std::move(start_outcomes_.front());
      start_outcomes_.erase(start_outcomes_.begin());
      return outcome;
    }
    return next_pid_++;
  }

  mutable std::mutex mutex_;
  std::map<WindowId, WindowId> roots_;        // guarded by `mutex_`
  std::map<WindowId, std::uint32_t> styles_;  // guarded by `mutex_`
  const time::Clock& clock_;
  std::vector<ScriptedWindow> windows_;
  std::optional<WindowId> foreground_;
  bool input_default_ = true;
  std::uint32_t session_ = 1;
  SessionFlags flags_{false, false};
  Rect virtual_screen_{0, 0, 1920, 1080};
  Size primary_{1920, 1080};
  std::optional<std::uint32_t> dpi_ = 96;
  std::map<std::string, std::optional<std::string>> environment_;
  std::map<std::uint32_t, std::string> process_paths_;
  std::vector<Result<std::uint32_t>> start_outcomes_;
  std::uint32_t next_pid_ = 4000;
  std::vector<StartCall> start_calls_;
  std::vector<WindowId> close_requests_;
  std::vector<WindowId> foreground_requests_;
  std::vector<WindowId> restored_;
};

}  // namespace tav::platform
