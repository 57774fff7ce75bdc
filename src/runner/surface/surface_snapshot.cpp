// The accessibility tree of the surface.
#include "runner/surface/internal/surface_parts.h"
#include "runner/surface/surface.h"

namespace tav::runner {

boost::asio::awaitable<StepResult<json::Value>> surface_snapshot(const Surface& surface) {
  if (const auto* desktop = std::get_if<DesktopSurface>(&surface)) co_return co_await surface_parts::desktop_tree(*desktop);
  co_return StepError::error("browser: the page snapshot is not part of this build yet");
}

}  // namespace tav::runner
