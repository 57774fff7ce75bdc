// The Windows service control manager, as far as the agent asks it about a service: whether it is
// installed and in which state, and sending it a control code (the runner service takes the
// user-defined code 128: connect the desktop session to the console). Linux: "not available on this
// system".
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace tav::platform {

enum class ServiceState {
  Stopped,
  StartPending,
  StopPending,
  Running,
  ContinuePending,
  PausePending,
  Paused
};

// The state of the installed service `name`. Fails with the system's text, for example "The
// specified service does not exist as an installed service. (os error 1060)".
Result<ServiceState> query_service_state(std::string_view name);

// Sends `control` (128 to 255: the service's own codes) to the service `name`.
Result<void> send_service_control(std::string_view name, std::uint32_t control);

}  // namespace tav::platform
