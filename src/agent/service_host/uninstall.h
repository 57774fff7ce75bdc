// Removing what installing put on a Windows host: the service, the installed executable, the
// autologon of the desktop user and, only with `purge`, the data directory with the enrollment, the
// configuration, the state and the logs. Without `purge` the runner's identity survives, so that a
// later install on the same host goes on as the same enrolled runner.
#pragma once

#include "base/error.h"
#include "base/time/clock.h"
#include "platform/machine.h"

namespace tav::agent::service_host {

inline constexpr std::uint32_t kUninstallServiceAccess =
    platform::kServiceDelete | platform::kServiceStop | platform::kServiceQueryStatus;

Result<void> uninstall_service(bool purge, platform::Machine& machine, const time::Clock& clock);

}  // namespace tav::agent::service_host
