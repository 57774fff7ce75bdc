/*
 * Fetches the case side's logger by its fixed target name.
 */
#include "agent/cases/cases_log.h"

#include "base/log/output.h"

namespace tav::agent::cases {

spdlog::logger& cases_log() { return log::logger("tavolin_agent::cases"); }

}  // namespace tav::agent::cases
