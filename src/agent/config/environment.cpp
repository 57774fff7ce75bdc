#include "agent/config/environment.h"

#include "base/process_text.h"

namespace tav::agent {

EnvironmentLookup process_environment() {
  return [](std::string_view name) { return environment_variable(name); };
}

}  // namespace tav::agent
