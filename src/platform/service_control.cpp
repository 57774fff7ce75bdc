#include "platform/service_control.h"

#include "platform/not_available.h"

namespace tav::platform {

Result<ServiceState> query_service_state(std::string_view /*name*/) { return not_available(); }

Result<void> send_service_control(std::string_view /*name*/, std::uint32_t /*control*/) {
  return not_available();
}

}  // namespace tav::platform
