// The live views' hold on a run's target: what the live pictures and the live feed ask of the run's
// current page, or of its desktop worker, made from the run's surface handle.
#pragma once

#include "runner/live/live_board.h"
#include "runner/surface/run_target.h"

namespace tav::runner {

// The live side of `surface`: it shares the surface's handles (the connection and the run's pages,
// or the worker client) and keeps them alive while the live views hold it.
LiveSurface live_surface(const Surface& surface);

}  // namespace tav::runner
