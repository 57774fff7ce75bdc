// The places of Windows' service profiles, the same on every system that builds them.
#include "platform/places.h"

namespace tav::platform {

std::string local_service_temp_dir(const std::optional<std::string>& system_root) {
  std::string folder = system_root ? *system_root : "C:\\Windows";
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + "ServiceProfiles\\LocalService\\AppData\\Local\\Temp";
}

}  // namespace tav::platform
