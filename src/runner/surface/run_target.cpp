/*
 * Both functions dispatch through `std::visit` to a visitor with one overload per kind of target,
 * so a kind added to `RunTarget` does not compile until both visitors handle it.
 */
#include "runner/surface/run_target.h"

namespace tav::runner {

namespace {

struct MakeSurface {
  Surface operator()(const BrowserTarget& target) const {
    // Filled by position in `BrowserSurface`'s order: scale before width, the reverse of
    // `BrowserTarget`.
    return BrowserSurface{target.page.connection, target.pages,   target.device_scale_factor,
                          target.viewport_width,   target.control, target.events,
                          target.allowed_hosts};
  }
  Surface operator()(const DesktopTarget& target) const { return DesktopSurface{target.worker, target.run}; }
};

struct IsGone {
  bool operator()(const BrowserTarget& target) const {
    // A crash answers alone: the connection may well still be open.
    if (target.page.state != nullptr && target.page.state->crashed.load()) return true;
    // A missing `state` only skips the crash test; a missing connection counts as gone.
    return target.page.connection == nullptr || target.page.connection->is_closed();
  }
  bool operator()(const DesktopTarget& target) const {
    // The null test comes first because the call dereferences `worker`.
    return target.worker == nullptr || !desktop::worker_is_running(*target.worker);
  }
};

}  // namespace

Surface surface_for_target(const RunTarget& target) { return std::visit(MakeSurface{}, target); }

bool target_gone(const RunTarget& target) { return std::visit(IsGone{}, target); }

}  // namespace tav::runner
