// The open app of the worker: starting it and waiting for its first usable window, which windows
// and processes are its own, the window each op acts on, bringing a window of it to the front, and
// closing it again with whatever processes it left.
//
// The polls run on the desktop's clock: 25 ms up to 1 s for the foreground, 100 ms up to 3 s for
// closing windows, 200 ms up to 30 s for the first window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/protocol/elements.h"
#include "desktop/worker/worker_state.h"

namespace tav::desktop::worker {

// Whether the file name of `image_path` is one of `names` (each trimmed; equal file names, or equal
// stems without ".exe" or ".EXE", ignoring ASCII case).
bool exe_in_list(std::string_view image_path, const std::vector<std::string>& names);

// Whether `path` lies in the package folder of the packaged app `app_user_model_id`
// ("\windowsapps\<name>_…_<publisher id>\").
bool packaged_path_matches(std::string_view path, std::string_view app_user_model_id);

bool window_belongs_to_app(const ResolvedApp& app, std::optional<std::uint32_t> pid,
                           const platform::TopWindow& window);

// The app's visible top-level windows, front to back; empty when no app is open.
std::vector<platform::TopWindow> app_windows(WorkerContext& worker);
WorkerOutcome<platform::TopWindow> app_target_window(WorkerContext& worker);
// `app_target_window`, remembered as the last window.
WorkerOutcome<platform::TopWindow> target_window_info(WorkerContext& worker);
// The app's windows, the target first, those whose title holds `filter` when one is given.
std::vector<platform::TopWindow> app_windows_by_title(WorkerContext& worker,
                                                      const std::optional<std::string>& filter);
std::vector<protocol::Window> windows_reply(WorkerContext& worker);
WorkerOutcome<void> focus_app_window(WorkerContext& worker, platform::WindowId target);

// Starts `app` (closing the open one and ending leftovers of it first) and waits for its first
// titled window with content; the window, or why it did not come.
WorkerOutcome<protocol::Window> launch_app(WorkerContext& worker, ResolvedApp app);
// Closes the open app; nothing happens without one. Never fails.
void close_app(WorkerContext& worker);
// Ends the processes of `app` in this session.
void end_app_processes(WorkerContext& worker, const ResolvedApp& app);

protocol::Window window_record(const platform::TopWindow& window);

}  // namespace tav::desktop::worker
