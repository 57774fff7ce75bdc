// Exploration as the runner service runs it: a live hub (on when the live-view setting is), a
// context with the configured capacity and the service's manual monitor runs, and the poll loop.
#pragma once

#include <cstdint>

#include "agent/service/service_loop.h"

namespace tav::agent {

struct ServiceExplorationSettings {
  std::uint32_t sessions = 0;  // 0 when exploration is off
  bool desktop = false;
  bool live_view = true;
};

// The service's exploration task; cancelling it closes every live view it opened.
ServiceExploration service_exploration(ServiceExplorationSettings settings, std::shared_ptr<Engines> engines);

}  // namespace tav::agent
