#include "agent/wire/runner_config.h"

namespace tav::agent {

Result<TavolinAgentConfig> read_agent_config(std::string_view body) {
  return json::read_text<TavolinAgentConfig>(body);
}

std::string write_agent_config(const TavolinAgentConfig& config) { return json::write_pretty(config); }

}  // namespace tav::agent
