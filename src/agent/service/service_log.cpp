#include "agent/service/service_log.h"

#include "base/log/output.h"

namespace tav::agent::service {

spdlog::logger& service_log() { return log::logger("tavolin_agent::service"); }

}  // namespace tav::agent::service
