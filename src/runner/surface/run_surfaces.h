// The two surfaces a run acts on, made from the handles the run set-up opened: the page surface of
// a browser run and the desktop surface of a desktop run.
//
// A surface holds only shared handles and plain values, so it may outlive the target and move to
// other tasks and threads: after the run closed its page or ended its worker, operations through
// it fail the way those parts fail once they are gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/client/worker_client.h"
#include "runner/cdp/connection.h"
#include "runner/engine/run_control.h"
#include "runner/page/event_log.h"
#include "runner/page/run_pages.h"
#include "runner/surface/desktop_run.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::surface {

// What a browser run's surface works with: the browser's connection, the run's pages (the current
// one is acted on), the page's viewport as the run set it, and what the operations need of the
// run: its control (deadline, failure, stop), the page event log (dialogs that refused a
// navigation) and the host guard's list (sorted). Operations that need a part and find none fail
// with an error; a surface without a control never expires.
struct PageParts {
  std::shared_ptr<cdp::CdpConnection> connection;
  std::shared_ptr<page::RunPages> pages;
  double device_scale_factor = 1;
  std::uint32_t viewport_width = 0;  // CSS pixels
  std::shared_ptr<engine::RunControl> control;
  std::shared_ptr<page::PageEvents> events;
  std::shared_ptr<const std::vector<std::string>> allowed_hosts;
};

// What a desktop run's surface works with: the worker, and the run's hold on the desktop once the
// application has started (`desktop_prepare_run`), whose client is `worker`; none for a worker
// that no run has prepared.
struct DesktopParts {
  std::shared_ptr<desktop::client::WorkerClient> worker;
  std::shared_ptr<DesktopRun> run;
};

std::shared_ptr<RunSurface> page_surface(PageParts parts);
std::shared_ptr<RunSurface> desktop_surface(DesktopParts parts);

}  // namespace tav::runner::surface
