// The target a run acts on, the run's own page or the desktop, and the handle on it that the run
// shares with its live view.
//
// A `Surface` holds only shared handles and plain values, so it may outlive the target and move to
// other tasks and threads: after the run closed its page or ended its worker, operations through
// it fail the way those parts fail once they are gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <variant>

#include "desktop/client/worker_client.h"
#include "runner/cdp/connection.h"
#include "runner/engine/run_control.h"
#include "runner/page/event_log.h"
#include "runner/page/page.h"
#include "runner/page/run_pages.h"
#include "runner/surface/desktop_run.h"

namespace tav::runner {

// A browser run's target: its page and the run's pages, with the page's viewport as the run set it.
struct BrowserTarget {
  Page page;
  std::uint32_t viewport_width = 0;  // CSS pixels
  double device_scale_factor = 1;
  std::shared_ptr<RunPages> pages;
  // What the surface operations of the page need of the run: its control (deadline, failure, stop),
  // the page event log (dialogs that refused a navigation) and the host guard's list (sorted).
  std::shared_ptr<RunControl> control;
  std::shared_ptr<PageEvents> events;
  std::shared_ptr<const std::vector<std::string>> allowed_hosts;
};

// A desktop run's target.
struct DesktopTarget {
  std::shared_ptr<desktop::WorkerClient> worker;
  // The run's hold on the desktop once the application has started (`desktop_prepare_run`); its
  // client is `worker`. None for a worker that no run has prepared.
  std::shared_ptr<DesktopRun> run;
};

using RunTarget = std::variant<BrowserTarget, DesktopTarget>;

struct BrowserSurface {
  std::shared_ptr<CdpConnection> connection;
  // The live view's task takes the current page from here.
  std::shared_ptr<RunPages> pages;
  double device_scale_factor = 1;
  std::uint32_t viewport_width = 0;  // CSS pixels, as when the surface was made
  // As in `BrowserTarget`; operations that need them and find none fail with an error.
  std::shared_ptr<RunControl> control;
  std::shared_ptr<PageEvents> events;
  std::shared_ptr<const std::vector<std::string>> allowed_hosts;
};

struct DesktopSurface {
  std::shared_ptr<desktop::WorkerClient> worker;
  // The target's `run`, shared.
  std::shared_ptr<DesktopRun> run;
};

using Surface = std::variant<BrowserSurface, DesktopSurface>;

// A new handle on `target`, sharing its long-lived parts.
Surface surface_for_target(const RunTarget& target);

// Whether the target has gone under the run: the page crashed or its browser's connection closed,
// or the desktop worker stopped. Reads atomic flags only; never waits.
bool target_gone(const RunTarget& target);

}  // namespace tav::runner
