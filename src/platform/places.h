// Where the agent keeps its files on this system, and what the machine is called.
//
// The agent was designed around the Windows places (the ProgramData folder for the configuration
// and the state); on Linux they map to the usual system folders: the configuration file is
// /etc/tavolin-agent/agent.toml and the data directory /var/lib/tavolin-agent. On Linux nothing here
// reads the environment: the places are fixed for the system, and callers that want another place
// take it from an option. On Windows the folder is "tavolin-agent" in the one that the variable
// ProgramData names ("C:\ProgramData" without it), the configuration agent.toml in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tav::platform {

// The agent's data directory: the default state directory, created by the installer.
std::filesystem::path default_data_dir();

// The default agent configuration file.
std::filesystem::path default_config_path();

// The machine's host name as UTF-8 (bytes that are not UTF-8 become U+FFFD), up to its first NUL.
// Empty when the system cannot report one.
std::string host_name();

// The temporary folder of the LocalService profile, where a browser started as LocalService keeps
// its files: `system_root` (the SystemRoot variable; "C:\Windows" when none) joined with
// "ServiceProfiles\LocalService\AppData\Local\Temp".
std::string local_service_temp_dir(const std::optional<std::string>& system_root);

}  // namespace tav::platform
