// The accessibility tree of the surface.
#include "runner/page/page_snapshot.h"
#include "runner/surface/internal/surface_parts.h"
#include "runner/surface/surface.h"

namespace tav::runner {

boost::asio::awaitable<StepResult<json::Value>> surface_snapshot(const Surface& surface) {
  if (const auto* desktop = std::get_if<DesktopSurface>(&surface)) co_return co_await surface_parts::desktop_tree(*desktop);
  auto page = surface_parts::current_page(std::get<BrowserSurface>(surface));
  if (!page) co_return std::move(page).error();
  co_return co_await page_snapshot(*page.value());
}

}  // namespace tav::runner
