// The desktop worker's state between requests and the services it works with.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/time/clock.h"
#include "desktop/cleanup/app_jobs.h"
#include "desktop/cleanup/cleanup_state.h"
#include "desktop/client/point_click.h"
#include "desktop/element/client.h"
#include "desktop/protocol/query.h"
#include "desktop/sap/sap_handles.h"
#include "desktop/worker/app_list.h"
#include "desktop/worker/signals.h"
#include "platform/app_jobs.h"
#include "platform/app_sources.h"
#include "platform/cleanup_desktop.h"
#include "platform/input_device.h"
#include "platform/processes.h"
#include "platform/sap_scripting.h"
#include "platform/screen_capture.h"
#include "platform/text_recognizer.h"
#include "platform/worker_desktop.h"

namespace tav::desktop::worker {

template <typename T>
using WorkerOutcome = client::DesktopOutcome<T>;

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
  std::optional<cleanup::LaunchedProcess> launched;
  std::vector<protocol::DismissRule> dismiss_rules;
  AppProfiles profiles;
};

// The facilities the ops reach the desktop through besides the worker's window services: each
// library of the worker (synthetic input, capture, recognition, SAP GUI scripting, the cleanup and
// the app's job) is called with its own.
struct WorkerFacilities {
  platform::InputDevice& input;
  platform::ScreenCapture& screen;
  platform::TextRecognizer& recognizer;
  platform::SapScripting& sap;
  platform::CleanupDesktop& cleanup_desktop;
  platform::AppJobs& jobs;
};

// Everything an op works with. The references outlive the worker's loop; the loop owns the rest.
struct WorkerContext {
  platform::WorkerDesktop& desktop;
  // What the ops' polls and pauses wait on, and the instants they note.
  const time::Clock& clock;
  platform::ProcessTable& processes;
  platform::AppSources& app_sources;
  InstalledApps& installed;
  WorkerSignals& signals;
  WorkerFacilities facilities;
  // The UI Automation client with its element handles (ids without bit 31).
  uia::UiaClient elements;
  LineSink errors;
  WorkerState state;
  // The SAP element handles (ids with bit 31 set).
  sap::SapHandleTable sap_handles{};
  // The cleanup's memory between cleanups (baseline, what the app's jobs ended).
  cleanup::CleanupState cleanup{};
};

}  // namespace tav::desktop::worker
