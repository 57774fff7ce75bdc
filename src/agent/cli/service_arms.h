// The Windows subcommands `install`, `uninstall` and `service`. Where the Windows service control
// manager does not exist they say so and fail.
#pragma once

#include "agent/cli/command_line.h"

namespace tav::agent::cli {

int install_arm(const service_host::InstallOptions& options);
int uninstall_arm(const Uninstall& args);
int service_arm(const Service& args);

}  // namespace tav::agent::cli
