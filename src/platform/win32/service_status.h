// The state of a Windows service, read through a handle opened with SERVICE_QUERY_STATUS; shared by
// the service control calls and the machine's service steps.
#pragma once

#include <windows.h>

#include "base/error.h"
#include "platform/service_control.h"

namespace tav::platform::win32 {

Result<ServiceState> read_service_state(SC_HANDLE service);

}  // namespace tav::platform::win32
