// A run state over a desktop surface without a worker, for the readers and records that never
// reach the surface.
#pragma once

#include <chrono>
#include <memory>

#include "base/time/clock.h"
#include "runner/calls/run_state.h"
#include "runner/engine/run_control.h"
#include "runner/surface/run_surfaces.h"

namespace tav::runner::calls_testing {

struct CallsRun {
  explicit CallsRun(std::chrono::seconds budget = std::chrono::seconds(60))
      : control(engine::run_control_new(budget)),
        state(input, options, surface::desktop_surface(surface::DesktopParts{}), control,
              std::chrono::steady_clock::now()) {}

  run::RunInput input;
  run::RunOptions options;
  std::shared_ptr<engine::RunControl> control;
  calls::RunState state;
};

}  // namespace tav::runner::calls_testing
