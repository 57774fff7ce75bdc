#include "desktop/worker/app_control.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "desktop/cleanup/keyboard_state.h"
#include "desktop/element/search.h"
#include "desktop/worker/internal/ascii.h"
#include "desktop/worker/internal/failure.h"
#include "desktop/worker/internal/worker_desk.h"

namespace tav::desktop::worker {
namespace {

using internal::same_ignoring_ascii_case;
using namespace std::chrono_literals;

constexpr std::string_view kMenuClass = "#32768";
constexpr auto kFocusWait = 1000ms;
constexpr auto kFocusPoll = 25ms;
constexpr auto kCloseWait = 3000ms;
constexpr auto kClosePoll = 100ms;
constexpr std::int64_t kWindowWaitSeconds = 30;
constexpr auto kWindowPoll = 200ms;
constexpr auto kSettlePause = 300ms;

using internal::error;
using internal::fail;

std::string_view exe_stem(std::string_view name) {
  if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
  return name;
}

bool is_app_process_path(const ResolvedApp& app, std::string_view path) {
  if (exe_in_list(path, app.child_processes)) return true;
  if (const auto* packaged = std::get_if<PackagedLaunch>(&app.launch)) {
    return packaged_path_matches(path, packaged->app_user_model_id);
  }
  return same_ignoring_ascii_case(path, std::get<ExeLaunch>(app.launch).path);
}

std::vector<platform::TopWindow> windows_of(WorkerContext& worker, const ResolvedApp& app,
                                            std::optional<std::uint32_t> pid) {
  std::vector<platform::TopWindow> windows;
  for (const platform::WindowId handle : worker.desktop.top_level_windows()) {
    auto facts = worker.desktop.window_info(handle);
    if (facts && window_belongs_to_app(app, pid, *facts)) windows.push_back(std::move(*facts));
  }
  return windows;
}

// The window's facts when it is readable and the open app's.
std::optional<platform::TopWindow> app_window(WorkerContext& worker,
                                              std::optional<platform::WindowId> handle) {
  if (!handle || !worker.state.app) return std::nullopt;
  auto facts = worker.desktop.window_info(*handle);
  if (!facts || !window_belongs_to_app(*worker.state.app, worker.state.app_pid, *facts)) return std::nullopt;
  return facts;
}

std::string describe_input_holder(WorkerContext& worker) {
  const auto foreground = worker.desktop.foreground_window();
  const auto facts = foreground ? worker.desktop.window_info(*foreground) : std::nullopt;
  if (!facts) return "no window";
  return fmt::format("{} ({})", text::quoted(facts->title), facts->process_path);
}

// The cleanup's view of the app's job, over this worker's job facility and memory.
cleanup::JobServices job_services(WorkerContext& worker) {
  return cleanup::JobServices{worker.facilities.jobs, worker.processes, worker.cleanup,
                              [&worker](const std::string& line) { worker.errors(line); }};
}

// Whether the window shows content to UI Automation (more than two elements below it).
bool window_has_content(WorkerContext& worker, platform::WindowId window) {
  const auto info = internal::WorkerDesk(worker).window_info(window);
  return info && uia::window_has_content(worker.elements, *info);
}

}  // namespace

bool exe_in_list(std::string_view image_path, const std::vector<std::string>& names) {
  if (names.empty()) return false;
  const std::string_view file = protocol::path_file_name(image_path);
  if (file.empty()) return false;
  const std::string_view stem = exe_stem(file);
  for (const std::string& entry : names) {
    const std::string_view trimmed = text::trim_white_space(entry);
    if (trimmed.empty()) continue;
    const std::string_view entry_file = protocol::path_file_name(trimmed);
    if (same_ignoring_ascii_case(entry_file, file) || same_ignoring_ascii_case(exe_stem(entry_file), stem)) {
      return true;
    }
  }
  return false;
}

bool packaged_path_matches(std::string_view path, std::string_view app_user_model_id) {
  const std::string_view family = app_user_model_id.substr(0, app_user_model_id.find('!'));
  const std::size_t underscore = family.rfind('_');
  const std::string_view name = underscore == std::string_view::npos ? family : family.substr(0, underscore);
  const std::string_view publisher =
      underscore == std::string_view::npos ? std::string_view() : family.substr(underscore + 1);
  const std::string lower_path = text::to_lower(path);
  return lower_path.find("\\windowsapps\\" + text::to_lower(name) + "_") != std::string::npos &&
         lower_path.find("_" + text::to_lower(publisher) + "\\") != std::string::npos;
}

bool window_belongs_to_app(const ResolvedApp& app, std::optional<std::uint32_t> pid,
                           const platform::TopWindow& window) {
  if (window.class_name == "MSCTFIME UI" || window.class_name == "IME") return false;
  if (exe_in_list(window.process_path, app.child_processes)) return true;
  if (const auto* packaged = std::get_if<PackagedLaunch>(&app.launch)) {
    if (window.app_user_model_id &&
        same_ignoring_ascii_case(*window.app_user_model_id, packaged->app_user_model_id)) {
      return true;
    }
    return packaged_path_matches(window.process_path, packaged->app_user_model_id);
  }
  if (same_ignoring_ascii_case(window.process_path, std::get<ExeLaunch>(app.launch).path)) return true;
  return pid && window.process_id == *pid;
}

std::vector<platform::TopWindow> app_windows(WorkerContext& worker) {
  if (!worker.state.app) return {};
  return windows_of(worker, *worker.state.app, worker.state.app_pid);
}

WorkerOutcome<platform::TopWindow> app_target_window(WorkerContext& worker) {
  if (!worker.state.app) return error("no app is open");
  if (auto window = app_window(worker, worker.desktop.foreground_window())) return std::move(*window);
  if (auto window = app_window(worker, worker.state.last_window)) return std::move(*window);
  if (auto window = app_window(worker, worker.state.main_window)) return std::move(*window);
  std::optional<platform::TopWindow> largest;
  std::int64_t largest_area = -1;
  for (platform::TopWindow& window : app_windows(worker)) {
    const std::int64_t area = std::int64_t{window.bounds.width} * std::int64_t{window.bounds.height};
    // Ties go to the window later in the listing.
    if (area >= largest_area) {
      largest_area = area;
      largest = std::move(window);
    }
  }
  if (largest) return std::move(*largest);
  return fail(fmt::format("{} has no open window", worker.state.app->title));
}

WorkerOutcome<platform::TopWindow> target_window_info(WorkerContext& worker) {
  auto target = app_target_window(worker);
  if (target) worker.state.last_window = target.value().handle;
  return target;
}

std::vector<platform::TopWindow> app_windows_by_title(WorkerContext& worker,
                                                      const std::optional<std::string>& filter) {
  const auto target = target_window_info(worker);
  std::vector<platform::TopWindow> windows = app_windows(worker);
  if (target) {
    const auto found = std::find_if(windows.begin(), windows.end(), [&](const platform::TopWindow& window) {
      return window.handle == target.value().handle;
    });
    if (found != windows.end()) std::rotate(windows.begin(), found, found + 1);
  }
  if (filter) {
    std::erase_if(windows, [&](const platform::TopWindow& window) {
      return !uia::title_contains(window.title, *filter);
    });
  }
  return windows;
}

std::vector<protocol::Window> windows_reply(WorkerContext& worker) {
  std::vector<protocol::Window> reply;
  for (const platform::TopWindow& window : app_windows_by_title(worker, std::nullopt)) {
    reply.push_back(window_record(window));
  }
  return reply;
}

WorkerOutcome<void> focus_app_window(WorkerContext& worker, platform::WindowId target) {
  const auto facts = app_window(worker, target);
  if (!facts) return fail("the window is no longer open");
  if (!worker.desktop.input_desktop_is_default()) {
    return error("the desktop is locked or shows the secure desktop; input is not possible");
  }
  const auto foreground = worker.desktop.foreground_window();
  const bool target_is_menu = facts->class_name == kMenuClass;
  const std::vector<platform::TopWindow> windows = app_windows(worker);
  const bool menu_open = std::any_of(windows.begin(), windows.end(), [](const platform::TopWindow& window) {
    return window.class_name == kMenuClass;
  });
  if (target_is_menu) {
    worker.state.last_window = foreground;
    return ok();
  }
  if (app_window(worker, foreground) && (menu_open || foreground == target)) {
    worker.state.last_window = target;
    return ok();
  }
  worker.desktop.force_foreground(target);
  const time::MonotonicInstant start = worker.clock.monotonic_now();
  while (true) {
    const auto now_foreground = worker.desktop.foreground_window();
    if (app_window(worker, now_foreground)) {
      worker.state.last_window = now_foreground;
      return ok();
    }
    if (worker.clock.monotonic_now() - start >= kFocusWait) break;
    time::sleep_thread_for(worker.clock, kFocusPoll);
  }
  return error(
      fmt::format("the app did not come to the foreground; {} has the input", describe_input_holder(worker)));
}

WorkerOutcome<protocol::Window> launch_app(WorkerContext& worker, ResolvedApp app) {
  const time::MonotonicInstant started = worker.clock.monotonic_now();
  close_app(worker);
  end_app_processes(worker, app);
  Result<std::uint32_t> pid = std::uint32_t{0};
  std::string what;
  if (const auto* packaged = std::get_if<PackagedLaunch>(&app.launch)) {
    what = packaged->app_user_model_id;
    pid = worker.desktop.activate_packaged_app(packaged->app_user_model_id);
    if (pid) {
      cleanup::JobServices jobs = job_services(worker);
      cleanup::adopt_into_job(jobs, pid.value());
    }
  } else {
    const auto& exe = std::get<ExeLaunch>(app.launch);
    what = exe.path;
    cleanup::JobServices jobs = job_services(worker);
    pid = cleanup::start_app_in_job(jobs, platform::JobCommand{exe.path, exe.args, exe.working_dir});
  }
  if (!pid) return fail(fmt::format("starting {}: {}", what, pid.error().text()));
  const std::string title = app.title;
  worker.state.app = std::move(app);
  worker.state.app_pid = pid.value();
  worker.state.launched = cleanup::note_launched_process(worker.processes, pid.value());

  const time::MonotonicInstant deadline =
      worker.clock.monotonic_now() + std::chrono::seconds(kWindowWaitSeconds);
  std::optional<platform::TopWindow> found;
  while (true) {
    for (platform::TopWindow& window : app_windows(worker)) {
      if (!window.title.empty() && window.bounds.width > 0 && window.bounds.height > 0 &&
          window_has_content(worker, window.handle)) {
        found = std::move(window);
        break;
      }
    }
    if (found) break;
    if (worker.clock.monotonic_now() >= deadline) {
      close_app(worker);
      return fail(fmt::format("{} showed no window within {}s", title, kWindowWaitSeconds));
    }
    time::sleep_thread_for(worker.clock, kWindowPoll);
  }
  if (found->minimised) worker.desktop.restore_window(found->handle);
  worker.state.main_window = found->handle;
  if (auto focused = focus_app_window(worker, found->handle); !focused) {
    worker.errors(fmt::format("{}: {}", found->title, focused.error().message));
  }
  (void)cleanup::align_app_layout(worker.facilities.cleanup_desktop, worker.cleanup.cleanup_ran(),
                                  found->handle, [&worker](const std::string& line) { worker.errors(line); });
  worker.errors(fmt::format(
      "{} started (pid {}), window {} after {} ms", title, pid.value(), text::quoted(found->title),
      std::chrono::duration_cast<std::chrono::milliseconds>(worker.clock.monotonic_now() - started).count()));
  time::sleep_thread_for(worker.clock, kSettlePause);
  return window_record(*found);
}

void close_app(WorkerContext& worker) {
  std::optional<ResolvedApp> app = std::move(worker.state.app);
  worker.state.app.reset();
  if (!app) return;
  const std::optional<std::uint32_t> pid = worker.state.app_pid;
  for (const platform::TopWindow& window : windows_of(worker, *app, pid))
    worker.desktop.post_close(window.handle);
  const time::MonotonicInstant deadline = worker.clock.monotonic_now() + kCloseWait;
  while (worker.clock.monotonic_now() < deadline) {
    if (windows_of(worker, *app, pid).empty()) break;
    time::sleep_thread_for(worker.clock, kClosePoll);
  }
  end_app_processes(worker, *app);
  worker.state.app_pid.reset();
  // Only the process that was started then: an id that a newer process took over is left alone.
  const std::optional<cleanup::LaunchedProcess> launched = std::exchange(worker.state.launched, std::nullopt);
  if (launched) (void)cleanup::end_launched_process(worker.processes, *launched);
  std::optional<cleanup::KeptProcess> keep;
  if (pid) {
    const auto* exe = std::get_if<ExeLaunch>(&app->launch);
    keep = cleanup::KeptProcess{*pid, exe != nullptr ? exe->path : std::string()};
  }
  cleanup::JobServices jobs = job_services(worker);
  cleanup::end_current_job(jobs, keep);
  worker.state.main_window.reset();
  worker.state.last_window.reset();
}

void end_app_processes(WorkerContext& worker, const ResolvedApp& app) {
  std::vector<platform::SessionProcess> ours;
  for (platform::SessionProcess& process :
       worker.processes.list_session_processes(worker.desktop.current_session())) {
    if (process.path && is_app_process_path(app, *process.path)) ours.push_back(std::move(process));
  }
  if (!ours.empty()) (void)worker.processes.end_processes(ours, std::chrono::milliseconds(0));
}

protocol::Window window_record(const platform::TopWindow& window) {
  return protocol::Window{window.title, window.process_id, window.process_path, window.bounds};
}

}  // namespace tav::desktop::worker
