// A scripted Windows machine for the tests of the service entry, the installer and the uninstaller.
//
// A folder of the test stands in for C:\ ("Program Files" and "ProgramData\tavolin-agent" under
// it); the access list of the data directory becomes mode 0700; the LSA secret and the Winlogon
// values are kept in memory. Every change the code makes is logged as one line (`changes()`), in
// order, and every step can be made to fail with a text of the test's choosing (`fail`). The
// service control manager keeps at most the one service, and its dispatcher runs the service entry
// on a thread of its own, as Windows does; the test sends controls to the registered handler and
// reads the status reports.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace tav::platform {

// An account of the fake machine, by the name as typed.
struct FakeAccount {
  std::string domain;
  std::string password;
  bool admin = false;
};

// The one service the fake manager keeps.
struct FakeService {
  ServiceConfig config;
  ServiceState state = ServiceState::Stopped;
  std::string description;
  std::optional<ServiceRecovery> recovery;
  bool recovery_on_error_exit = false;
  // Status queries after a stop control before the service is stopped (0: at once; -1: never).
  int queries_until_stopped = 0;
};

class FakeMachine final : public Machine {
 public:
  using Account = FakeAccount;
  using Service = FakeService;

  explicit FakeMachine(std::filesystem::path root);

  // -- The scenario, set by the test before the code runs.
  // Makes the step `step` fail with `text` from now on ("elevation", "connect", "open service",
  // "query status", "stop control", "change config", "create service", "describe", "recovery",
  // "recovery flag", "start", "delete service", "lookup", "logon", "token groups", "user groups",
  // "protect", "lsa", "winlogon <name>", "delete winlogon <name>", "executable", "read line",
  // "dispatcher", "register handler", "report").
  void fail(std::string step, std::string text);
  bool elevated = true;
  // False: a service control manager without the setting for recovery on error exits, as wine's.
  bool knows_recovery_on_error_exit = true;
  std::map<std::string, Account, std::less<>> accounts;  // by the name as typed
  std::map<std::string, std::string, std::less<>> environment_variables;
  std::deque<std::string> input_lines;  // what standard input gives, line by line
  bool input_is_console = true;
  std::optional<Service> service;
  std::map<std::string, std::string, std::less<>> winlogon;
  std::optional<std::string> lsa_secret;  // never logged
  std::filesystem::path executable;       // the running program; `root/build/tavolin-agent.exe` by default

  // -- What happened.
  std::vector<std::string> changes() const;
  std::string out() const;
  std::string err() const;
  // How often the console's echo was switched off and on again.
  int echo_offs() const;
  int echo_restores() const;
  std::vector<ServiceStatusReport> reports() const;
  // Waits until `count` reports have been made; false when none came for a minute (a hang).
  bool wait_for_reports(std::size_t count) const;
  // Calls the registered control handler as the dispatcher's thread would.
  std::uint32_t send_control(std::uint32_t control, std::uint32_t event_type = 0);
  const std::filesystem::path& root() const { return root_; }

  // -- Machine.
  Result<void> run_service_dispatcher(std::string_view name, std::function<void()> service_main) override;
  Result<std::unique_ptr<ServiceStatusSink>> register_control_handler(std::string_view name,
                                                                      ServiceControlHandler handler) override;
  Result<std::unique_ptr<ServiceManager>> connect_service_manager(std::uint32_t access) override;
  Result<bool> process_is_elevated() override;
  Result<std::string> lookup_account_domain(std::string_view name) override;
  Result<std::unique_ptr<LogonToken>> logon_interactive(std::string_view account, std::string_view domain,
                                                        std::string_view password) override;
  Result<bool> user_is_admin(std::string_view name) override;
  Result<void> protect_directory(const std::filesystem::path& path, std::string_view descriptor) override;
  Result<void> store_autologon_secret(std::optional<std::string_view> password) override;
  Result<void> set_winlogon_value(std::string_view name, std::string_view text) override;
  Result<void> delete_winlogon_value(std::string_view name) override;
  std::filesystem::path program_files_dir() override;
  std::filesystem::path data_dir() override;
  Result<std::filesystem::path> current_executable() override;
  std::optional<std::string> environment(std::string_view name) override;
  Result<std::string> read_secret_line(std::string_view prompt) override;
  void write_out(std::string_view text) override;
  void write_err(std::string_view text) override;

 private:
  friend class FakeServiceHandle;
  friend class FakeServiceManager;
  friend class FakeStatusSink;
  friend class FakeLogonToken;

  // The injected failure of `step`, if any. Callers hold `mutex_`.
  std::optional<Error> failure(std::string_view step) const;
  void record(std::string line);  // callers hold `mutex_`

  std::filesystem::path root_;
  mutable std::mutex mutex_;
  mutable std::condition_variable reported_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::vector<std::string> changes_;
  std::string out_;
  std::string err_;
  int echo_offs_ = 0;
  int echo_restores_ = 0;
  ServiceControlHandler handler_;
  std::vector<ServiceStatusReport> reports_;
};

}  // namespace tav::platform
