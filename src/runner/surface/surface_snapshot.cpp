// The accessibility tree of the surface.
#include "runner/page/page_snapshot.h"
#include "runner/surface/internal/surface_parts.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::surface {

// The purpose goes unused: the desktop tree is built from `parts_` alone, whatever it is wanted
// for.
boost::asio::awaitable<api::StepResult<json::Value>> DesktopSurface::snapshot(page::SnapshotFor) const {
  co_return co_await surface_parts::desktop_tree(parts_);
}

boost::asio::awaitable<api::StepResult<json::Value>> PageSurface::snapshot(page::SnapshotFor use) const {
  auto page = surface_parts::current_page(parts_);
  // Without a current page its error becomes the step's result, so `page.value()` is reached only
  // when there is one.
  if (!page) co_return std::move(page).error();
  co_return co_await page_snapshot(*page.value(), use);
}

}  // namespace tav::runner::surface
