#include "platform/registry.h"

#include "platform/not_available.h"

namespace tav::platform {

Result<std::string> read_registry_text(RegistryRoot /*root*/, std::string_view /*key*/,
                                       std::string_view /*value_name*/, RegistryView /*view*/) {
  return not_available();
}

std::optional<std::string> app_path_lookup(std::string_view /*name*/) { return std::nullopt; }

}  // namespace tav::platform
