// Installing the runner on a Windows host as the service `tavolin-agent`, and the operations that
// uninstalling shares with it.
//
// Installing checks the options and the desktop user, stops an installed service, copies the
// running executable under Program Files, protects the data directory, stores the enrollment token,
// writes a commented agent.toml, sets up the autologon of the desktop user when asked, and creates
// (or reconfigures) and starts the service with its recovery actions. Each step changes the machine
// for good: a failure ends the installation with a message that names the step, what was done before
// it stays, and running install again completes the work.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time/clock.h"
#include "platform/machine.h"

namespace tav::agent::service_host {

inline constexpr std::string_view kServiceName = "tavolin-agent";
inline constexpr std::string_view kServiceDisplayName = "Tavolin Agent";
inline constexpr std::string_view kServiceDescription =
    "Runs Tavolin tests: browser tests in headless Chromium, desktop tests in the runner account's session.";
// Only LocalSystem and the Administrators may enter the data directory; nothing is inherited.
inline constexpr std::string_view kDataDirDescriptor = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
inline constexpr std::string_view kInstalledExecutableName = "tavolin-agent.exe";
inline constexpr std::string_view kTokenFileName = "enrollment-token";
inline constexpr std::string_view kConfigFileName = "agent.toml";
inline constexpr std::string_view kStateFileName = "state.json";
// Written to the data directory before install first touches the autologon settings, so that
// uninstalling turns them off again even when agent.toml no longer names the desktop user. It holds
// the account's name, never its password.
inline constexpr std::string_view kAutologonMarkerName = "autologon-by-install";
// The prefix of the server's enrollment tokens (the command line's help shows the same one).
inline constexpr std::string_view kInstallTokenPrefix = "tve_";
inline constexpr std::uint32_t kInstallServiceAccess = platform::kServiceStop | platform::kServiceStart |
                                                       platform::kServiceQueryStatus |
                                                       platform::kServiceChangeConfig;
inline constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

// The options of `install`, as the command line gives them.
struct InstallOptions {
  std::string server_url;
  std::optional<std::filesystem::path> enrollment_token_file;
  std::optional<std::string> desktop_user;
  std::optional<std::string> desktop_apps;  // comma-separated (split by the installer), or "*"
  bool autologon = false;
  bool allow_admin_desktop_user = false;
  bool explore = false;
  bool explore_desktop = false;
  bool no_live_view = false;
  std::optional<std::filesystem::path> ca_cert;
  std::optional<std::filesystem::path> client_cert;
  std::optional<std::filesystem::path> client_key;
  bool force = false;
  friend bool operator==(const InstallOptions&, const InstallOptions&) = default;
};

// Its waits (a stopping service, an executable still held) run on `clock`.
Result<void> install_service(const InstallOptions& options, platform::Machine& machine,
                             const time::Clock& clock);

// -- Shared with uninstalling.

// "Tavolin" in the Program Files folder.
std::filesystem::path install_dir(platform::Machine& machine);

// Both paths resolve and name the same canonical path.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Stops the service when it is not stopped and waits for it, querying up to 60 times 500 ms apart
// (about 30 seconds); returns without error whatever the state is then. Only a failure of the first
// query is an error. `before_stop` runs just before the stop control is sent.
Result<void> stop_and_wait(platform::ServiceHandle& service, const time::Clock& clock,
                           const std::function<void()>& before_stop = {});

// Writes a REG_SZ value of the Winlogon key; fails with "registry <name>: <error>".
Result<void> set_winlogon_value(platform::Machine& machine, std::string_view name, std::string_view text);

// The text of agent.toml for these options, the token file being `token_file`. Fails only when a
// desktop user is given without any app.
Result<std::string> agent_toml_text(const InstallOptions& options, const std::filesystem::path& token_file);

}  // namespace tav::agent::service_host
