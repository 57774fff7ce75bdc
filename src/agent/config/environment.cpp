/*
 * Wraps the variable lookup; each call reads the environment afresh, without a snapshot.
 */
#include "agent/config/environment.h"

#include "base/process_text.h"

namespace tav::agent::config {

EnvironmentLookup process_environment() {
  return [](std::string_view name) { return environment_variable(name); };
}

}  // namespace tav::agent::config
