#include "agent/usage/usage_log.h"

#include "base/log/output.h"

namespace tav::agent::usage {

spdlog::logger& usage_log() {
  static auto& log = log::logger("tavolin_agent::usage");
  return log;
}

}  // namespace tav::agent::usage
