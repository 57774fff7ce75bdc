// The desktop worker's state between requests and the services it works with.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/cleanup/app_jobs.h"
#include "desktop/protocol/query.h"
#include "desktop/worker/app_list.h"
#include "desktop/worker/layers.h"
#include "desktop/worker/signals.h"
#include "platform/app_sources.h"
#include "platform/processes.h"
#include "platform/worker_desktop.h"

namespace tav::desktop {

struct WorkerState {
  // The open app's first window: never dismissed, and the last resort of the target choice.
  std::optional<platform::WindowId> main_window;
  // The app window the latest op was aimed at.
  std::optional<platform::WindowId> last_window;
  // The app under test, as it was started.
  std::optional<ResolvedApp> app;
  std::optional<std::uint32_t> app_pid;
  // The app's main process as it was when it started: closing the app ends only that process,
  // never a newer one that reused its id.
  std::optional<LaunchedProcess> launched;
  std::vector<DismissRule> dismiss_rules;
  AppProfiles profiles;
};

// Everything an op works with. The references outlive the worker's loop.
struct WorkerContext {
  platform::WorkerDesktop& desktop;
  platform::ProcessTable& processes;
  platform::AppSources& app_sources;
  InstalledApps& installed;
  WorkerSignals& signals;
  WorkerLayers layers;
  LineSink errors;
  WorkerState state;
};

}  // namespace tav::desktop
