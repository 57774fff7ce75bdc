// The Windows machine as the service entry, the installer and the uninstaller see it: the service
// control manager (the dispatcher, the control handler and its status reports, and the services it
// keeps), the elevation of this process, accounts and their logon, the access list of the data
// directory, the LSA secret and the Winlogon values of the autologon, the Program Files and data
// folders, and the console the installer asks its questions on.
//
// `Machine` is the facility; `system_machine()` gives this system's: the Win32 one on Windows, none
// on Linux, where the Windows service manager does not exist. `FakeMachine`
// (tests/platform/fakes/fake_machine.h) stands in for it in tests. Files themselves (copies, the
// token, agent.toml) are written by the callers with the standard library under the folders that
// the machine names.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/service_control.h"

namespace tav::platform {

// Codes of the service control manager, with the values Windows gives them.
inline constexpr std::uint32_t kServiceOwnProcess = 0x10;
inline constexpr std::uint32_t kServiceStateStopped = 1;
inline constexpr std::uint32_t kServiceStateRunning = 4;
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;
inline constexpr std::uint32_t kAcceptSessionChange = 0x80;
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlContinue = 3;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;
inline constexpr std::uint32_t kControlParamChange = 6;
inline constexpr std::uint32_t kControlSessionChange = 14;
inline constexpr std::uint32_t kControlPreshutdown = 15;
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;
// The Win32 exit code that says "see the service-specific exit code".
inline constexpr std::uint32_t kErrorServiceSpecific = 1066;
inline constexpr std::uint32_t kStartAutomatic = 2;
inline constexpr std::uint32_t kErrorControlNormal = 1;

// Access rights on the manager and on a service.
inline constexpr std::uint32_t kManagerConnect = 0x1;
inline constexpr std::uint32_t kManagerCreateService = 0x2;
inline constexpr std::uint32_t kServiceChangeConfig = 0x2;
inline constexpr std::uint32_t kServiceQueryStatus = 0x4;
inline constexpr std::uint32_t kServiceStart = 0x10;
inline constexpr std::uint32_t kServiceStop = 0x20;
inline constexpr std::uint32_t kServiceDelete = 0x10000;

// The record a service reports to the manager at each change of its state.
struct ServiceStatusReport {
  std::uint32_t service_type = kServiceOwnProcess;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint_ms = 0;

  bool operator==(const ServiceStatusReport&) const = default;
};

// Called on the dispatcher's thread with a control and its event type (the reason of a session
// change); answers the manager (0, or 120 for a control it does not take). Must not block.
using ServiceControlHandler = std::function<std::uint32_t(std::uint32_t control, std::uint32_t event_type)>;

// Where a running service reports its status; unregisters nothing when dropped (Windows has no call
// for it), but must outlive the last report.
class ServiceStatusSink {
 public:
  virtual ~ServiceStatusSink() = default;
  virtual Result<void> report(const ServiceStatusReport& status) = 0;
};

// How a service is created or reconfigured.
struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::uint32_t service_type = kServiceOwnProcess;
  std::uint32_t start_type = kStartAutomatic;
  std::uint32_t error_control = kErrorControlNormal;
  std::string command_line;  // the executable's path quoted, then the arguments
};

// The manager's recovery: restart after each delay in turn (the last one for every later failure),
// and count failures afresh after `reset_period`.
struct ServiceRecovery {
  std::vector<std::chrono::milliseconds> restart_delays;
  std::chrono::seconds reset_period{0};
};

// An open service. Each call fails with the system's text of that call.
class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  virtual Result<ServiceState> query_state() = 0;
  virtual Result<void> send_control(std::uint32_t control) = 0;
  virtual Result<void> change_config(const ServiceConfig& config) = 0;
  virtual Result<void> set_description(std::string_view description) = 0;
  virtual Result<void> set_recovery(const ServiceRecovery& recovery) = 0;
  // Lets the recovery act also when the service stops with an error exit code (not only on a crash).
  // False when the service control manager does not know this setting at all (wine's does not):
  // its recovery then acts on crashes only.
  virtual Result<bool> set_recovery_on_error_exit(bool on) = 0;
  virtual Result<void> start() = 0;
  virtual Result<void> remove() = 0;
};

// A connection to the service control manager.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual Result<std::unique_ptr<ServiceHandle>> open_service(std::string_view name,
                                                              std::uint32_t access) = 0;
  virtual Result<std::unique_ptr<ServiceHandle>> create_service(const ServiceConfig& config,
                                                                std::uint32_t access) = 0;
};

// The token of an interactive logon; closed when dropped.
class LogonToken {
 public:
  virtual ~LogonToken() = default;
  // Whether the token belongs to an administrator, elevated or filtered by UAC.
  virtual Result<bool> is_admin() = 0;
};

class Machine {
 public:
  virtual ~Machine() = default;

  // -- The service control manager, from inside the service process.
  // Connects this process to the manager as the service `name` and calls `service_main` on a thread
  // of the manager's; returns once the service has reported its stopped state. Fails at once with
  // the system's text when the process was not started by the manager.
  virtual Result<void> run_service_dispatcher(std::string_view name, std::function<void()> service_main) = 0;
  // Registers the control handler of the service `name`; its status reports go to the sink.
  virtual Result<std::unique_ptr<ServiceStatusSink>> register_control_handler(
      std::string_view name, ServiceControlHandler handler) = 0;

  // -- The service control manager, from outside.
  virtual Result<std::unique_ptr<ServiceManager>> connect_service_manager(std::uint32_t access) = 0;

  // -- Security.
  // Whether this process runs elevated; fails when its token cannot be asked.
  virtual Result<bool> process_is_elevated() = 0;
  // The domain of the local account lookup of `name`, exactly as given.
  virtual Result<std::string> lookup_account_domain(std::string_view name) = 0;
  // An interactive logon of `account` in `domain` through the default provider.
  virtual Result<std::unique_ptr<LogonToken>> logon_interactive(std::string_view account,
                                                                std::string_view domain,
                                                                std::string_view password) = 0;
  // Whether the account `name` is in the Administrators group.
  virtual Result<bool> user_is_admin(std::string_view name) = 0;
  // Gives `path` the protected access list of the security descriptor text `descriptor`. Fails with
  // "security descriptor: <error>" or "access control of <path>: <error>".
  virtual Result<void> protect_directory(const std::filesystem::path& path, std::string_view descriptor) = 0;
  // Stores `password` as the LSA private data "DefaultPassword", or deletes it when none. Fails with
  // "LSA policy: <error>" or "LSA secret: <error>".
  virtual Result<void> store_autologon_secret(std::optional<std::string_view> password) = 0;

  // -- The Winlogon key of HKEY_LOCAL_MACHINE (REG_SZ values). Fail with the system's text.
  virtual Result<void> set_winlogon_value(std::string_view name, std::string_view text) = 0;
  virtual Result<void> delete_winlogon_value(std::string_view name) = 0;

  // -- Places and this process.
  // The folder the variable ProgramFiles names ("C:\Program Files" without it).
  virtual std::filesystem::path program_files_dir() = 0;
  // The agent's data directory, "tavolin-agent" in the ProgramData folder.
  virtual std::filesystem::path data_dir() = 0;
  virtual Result<std::filesystem::path> current_executable() = 0;
  virtual std::optional<std::string> environment(std::string_view name) = 0;

  // -- The console.
  // One line of standard input without its trailing CR and LF. When standard input is a console:
  // the prompt goes to standard error first, the echo is off while the line is typed and on again
  // afterwards on every path (Ctrl-C included), and a line break follows on standard error. Without
  // a console the line is read without a prompt.
  virtual Result<std::string> read_secret_line(std::string_view prompt) = 0;
  virtual void write_out(std::string_view text) = 0;
  virtual void write_err(std::string_view text) = 0;
};

// This system's machine; none where the Windows service manager does not exist.
Machine* system_machine();

}  // namespace tav::platform
