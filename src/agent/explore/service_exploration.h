// Exploration as the runner service runs it: a context with the configured capacity, the service's
// live hub and its manual monitor runs, and the poll loop; while the loop runs, the check-in reads
// the sessions in use through the shared state.
#pragma once

#include <cstdint>

#include "agent/service/service_loop.h"

namespace tav::agent::explore {

struct ServiceExplorationSettings {
  std::uint32_t sessions = 0;  // 0 when exploration is off
  bool desktop = false;
};

// The service's exploration task; cancelling it closes every live view of the service's hub.
service::ServiceExploration service_exploration(ServiceExplorationSettings settings,
                                                std::shared_ptr<runs::Engines> engines);

}  // namespace tav::agent::explore
