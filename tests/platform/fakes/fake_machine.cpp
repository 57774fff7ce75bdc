#include "platform/fakes/fake_machine.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>
#include <utility>

namespace tav::platform {

namespace {

constexpr std::string_view kFakeNoService =
    "The specified service does not exist as an installed service. (os error 1060)";
constexpr std::string_view kFakeServiceExists = "The specified service already exists. (os error 1073)";
constexpr std::string_view kFakeAlreadyRunning =
    "An instance of the service is already running. (os error 1056)";
constexpr std::string_view kFakeNoAccount =
    "No mapping between account names and security IDs was done. (os error 1332)";
constexpr std::string_view kFakeBadPassword = "The user name or password is incorrect. (os error 1326)";
constexpr std::string_view kFakeNotFound = "The system cannot find the file specified. (os error 2)";

}  // namespace

class FakeStatusSink final : public ServiceStatusSink {
 public:
  explicit FakeStatusSink(FakeMachine& machine) : machine_(machine) {}
  Result<void> report(const ServiceStatusReport& status) override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("report")) return *failed;
    machine_.reports_.push_back(status);
    machine_.reported_.notify_all();
    return ok();
  }

 private:
  FakeMachine& machine_;
};

class FakeServiceHandle final : public ServiceHandle {
 public:
  explicit FakeServiceHandle(FakeMachine& machine) : machine_(machine) {}

  Result<ServiceState> query_state() override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("query status")) return *failed;
    auto& service = machine_.service;
    if (!service) return Error(std::string(kFakeNoService));
    if (service->state == ServiceState::StopPending && service->queries_until_stopped >= 0) {
      if (service->queries_until_stopped == 0) {
        service->state = ServiceState::Stopped;
      } else {
        --service->queries_until_stopped;
      }
    }
    return service->state;
  }

  Result<void> send_control(std::uint32_t control) override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("stop control")) return *failed;
    auto& service = machine_.service;
    if (!service) return Error(std::string(kFakeNoService));
    machine_.record(fmt::format("control {} to service {}", control, service->config.name));
    if (control == kControlStop) {
      service->state =
          service->queries_until_stopped == 0 ? ServiceState::Stopped : ServiceState::StopPending;
    }
    return ok();
  }

  Result<void> change_config(const ServiceConfig& config) override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("change config")) return *failed;
    if (!machine_.service) return Error(std::string(kFakeNoService));
    machine_.service->config = config;
    machine_.record(fmt::format("reconfigure service {}", describe(config)));
    return ok();
  }

  Result<void> set_description(std::string_view description) override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("describe")) return *failed;
    if (!machine_.service) return Error(std::string(kFakeNoService));
    machine_.service->description = std::string(description);
    machine_.record(fmt::format("describe service: {}", description));
    return ok();
  }

  Result<void> set_recovery(const ServiceRecovery& recovery) override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("recovery")) return *failed;
    if (!machine_.service) return Error(std::string(kFakeNoService));
    machine_.service->recovery = recovery;
    std::string delays;
    for (const auto delay : recovery.restart_delays) {
      delays += fmt::format("{}{} ms", delays.empty() ? "" : ", ", delay.count());
    }
    machine_.record(fmt::format("service recovery: restart after {}; reset after {} s", delays,
                                recovery.reset_period.count()));
    return ok();
  }

  Result<bool> set_recovery_on_error_exit(bool on) override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("recovery flag")) return *failed;
    if (!machine_.service) return Error(std::string(kFakeNoService));
    if (!machine_.knows_recovery_on_error_exit) return false;
    machine_.service->recovery_on_error_exit = on;
    machine_.record(fmt::format("service recovery on error exits: {}", on ? "on" : "off"));
    return true;
  }

  Result<void> start() override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("start")) return *failed;
    if (!machine_.service) return Error(std::string(kFakeNoService));
    if (machine_.service->state != ServiceState::Stopped) return Error(std::string(kFakeAlreadyRunning));
    machine_.service->state = ServiceState::Running;
    machine_.record(fmt::format("start service {}", machine_.service->config.name));
    return ok();
  }

  Result<void> remove() override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("delete service")) return *failed;
    if (!machine_.service) return Error(std::string(kFakeNoService));
    machine_.record(fmt::format("delete service {}", machine_.service->config.name));
    machine_.service.reset();
    return ok();
  }

  static std::string describe(const ServiceConfig& config) {
    return fmt::format("{} \"{}\" type {:#x} start {} error control {}: {}", config.name, config.display_name,
                       config.service_type, config.start_type, config.error_control, config.command_line);
  }

 private:
  FakeMachine& machine_;
};

class FakeServiceManager final : public ServiceManager {
 public:
  explicit FakeServiceManager(FakeMachine& machine) : machine_(machine) {}

  Result<std::unique_ptr<ServiceHandle>> open_service(std::string_view name,
                                                      std::uint32_t /*access*/) override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("open service")) return *failed;
    if (!machine_.service || machine_.service->config.name != name) return Error(std::string(kFakeNoService));
    return std::unique_ptr<ServiceHandle>(std::make_unique<FakeServiceHandle>(machine_));
  }

  Result<std::unique_ptr<ServiceHandle>> create_service(const ServiceConfig& config,
                                                        std::uint32_t /*access*/) override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("create service")) return *failed;
    if (machine_.service) return Error(std::string(kFakeServiceExists));
    machine_.service.emplace();
    machine_.service->config = config;
    machine_.record(fmt::format("create service {}", FakeServiceHandle::describe(config)));
    return std::unique_ptr<ServiceHandle>(std::make_unique<FakeServiceHandle>(machine_));
  }

 private:
  FakeMachine& machine_;
};

class FakeLogonToken final : public LogonToken {
 public:
  FakeLogonToken(FakeMachine& machine, bool admin) : machine_(machine), admin_(admin) {}
  Result<bool> is_admin() override {
    const std::lock_guard lock(machine_.mutex_);
    if (auto failed = machine_.failure("token groups")) return *failed;
    return admin_;
  }

 private:
  FakeMachine& machine_;
  bool admin_;
};

FakeMachine::FakeMachine(std::filesystem::path root)
    : executable(root / "build" / "tavolin-agent.exe"), root_(std::move(root)) {}

void FakeMachine::fail(std::string step, std::string text) {
  const std::lock_guard lock(mutex_);
  failures_[std::move(step)] = std::move(text);
}

std::optional<Error> FakeMachine::failure(std::string_view step) const {
  const auto found = failures_.find(step);
  if (found == failures_.end()) return std::nullopt;
  return Error(found->second);
}

void FakeMachine::record(std::string line) { changes_.push_back(std::move(line)); }

std::vector<std::string> FakeMachine::changes() const {
  const std::lock_guard lock(mutex_);
  return changes_;
}

std::string FakeMachine::out() const {
  const std::lock_guard lock(mutex_);
  return out_;
}

std::string FakeMachine::err() const {
  const std::lock_guard lock(mutex_);
  return err_;
}

int FakeMachine::echo_offs() const {
  const std::lock_guard lock(mutex_);
  return echo_offs_;
}

int FakeMachine::echo_restores() const {
  const std::lock_guard lock(mutex_);
  return echo_restores_;
}

std::vector<ServiceStatusReport> FakeMachine::reports() const {
  const std::lock_guard lock(mutex_);
  return reports_;
}

bool FakeMachine::wait_for_reports(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return reported_.wait_for(lock, std::chrono::minutes(1), [&] { return reports_.size() >= count; });
}

std::uint32_t FakeMachine::send_control(std::uint32_t control, std::uint32_t event_type) {
  ServiceControlHandler handler;
  {
    const std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (!handler) return kErrorCallNotImplemented;
  return handler(control, event_type);
}

Result<void> FakeMachine::run_service_dispatcher(std::string_view /*name*/,
                                                 std::function<void()> service_main) {
  {
    const std::lock_guard lock(mutex_);
    if (auto failed = failure("dispatcher")) return *failed;
  }
  // The manager calls the entry on a thread of its own; the dispatcher returns when it is done.
  std::thread entry(std::move(service_main));
  entry.join();
  return ok();
}

Result<std::unique_ptr<ServiceStatusSink>> FakeMachine::register_control_handler(
    std::string_view /*name*/, ServiceControlHandler handler) {
  const std::lock_guard lock(mutex_);
  if (auto failed = failure("register handler")) return *failed;
  handler_ = std::move(handler);
  return std::unique_ptr<ServiceStatusSink>(std::make_unique<FakeStatusSink>(*this));
}

Result<std::unique_ptr<ServiceManager>> FakeMachine::connect_service_manager(std::uint32_t /*access*/) {
  const std::lock_guard lock(mutex_);
  if (auto failed = failure("connect")) return *failed;
  return std::unique_ptr<ServiceManager>(std::make_unique<FakeServiceManager>(*this));
}

Result<bool> FakeMachine::process_is_elevated() {
  const std::lock_guard lock(mutex_);
  if (auto failed = failure("elevation")) return *failed;
  return elevated;
}

Result<std::string> FakeMachine::lookup_account_domain(std::string_view name) {
  const std::lock_guard lock(mutex_);
  if (auto failed = failure("lookup")) return *failed;
  const auto found = accounts.find(name);
  if (found == accounts.end()) return Error(std::string(kFakeNoAccount));
  return found->second.domain;
}

Result<std::unique_ptr<LogonToken>> FakeMachine::logon_interactive(std::string_view account,
                                                                   std::string_view domain,
                                                                   std::string_view password) {
  const std::lock_guard lock(mutex_);
  if (auto failed = failure("logon")) return *failed;
  for (const auto& [name, known] : accounts) {
    const auto slash = name.rfind('\\');
    const std::string_view bare =
        slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
    if (bare == account && known.domain == domain && known.password == password) {
      return std::unique_ptr<LogonToken>(std::make_unique<FakeLogonToken>(*this, known.admin));
    }
  }
  return Error(std::string(kFakeBadPassword));
}

Result<bool> FakeMachine::user_is_admin(std::string_view name) {
  const std::lock_guard lock(mutex_);
  if (auto failed = failure("user groups")) return *failed;
  const auto found = accounts.find(name);
  if (found == accounts.end()) return Error(std::string(kFakeNoAccount));
  return found->second.admin;
}

Result<void> FakeMachine::protect_directory(const std::filesystem::path& path, std::string_view descriptor) {
  const std::lock_guard lock(mutex_);
  if (auto failed = failure("protect")) return *failed;
  std::error_code error;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
  if (error) return Error(fmt::format("access control of {}: {}", path.string(), error.message()));
  record(fmt::format("protect {}: {}", path.string(), descriptor));
  return ok();
}

Result<void> FakeMachine::store_autologon_secret(std::optional<std::string_view> password) {
  const std::lock_guard lock(mutex_);
  if (auto failed = failure("lsa")) return *failed;
  if (password) {
    lsa_secret = std::string(*password);
    record("store LSA secret DefaultPassword");
  } else {
    lsa_secret.reset();
    record("delete LSA secret DefaultPassword");
  }
  return ok();
}

Result<void> FakeMachine::set_winlogon_value(std::string_view name, std::string_view text) {
  const std::lock_guard lock(mutex_);
  if (auto failed = failure(fmt::format("winlogon {}", name))) return *failed;
  winlogon[std::string(name)] = std::string(text);
  record(fmt::format("set Winlogon {} = {}", name, text));
  return ok();
}

Result<void> FakeMachine::delete_winlogon_value(std::string_view name) {
  const std::lock_guard lock(mutex_);
  if (auto failed = failure(fmt::format("delete winlogon {}", name))) return *failed;
  const auto found = winlogon.find(name);
  if (found == winlogon.end()) return Error(std::string(kFakeNotFound));
  winlogon.erase(found);
  record(fmt::format("delete Winlogon {}", name));
  return ok();
}

std::filesystem::path FakeMachine::program_files_dir() { return root_ / "Program Files"; }

std::filesystem::path FakeMachine::data_dir() { return root_ / "ProgramData" / "tavolin-agent"; }

Result<std::filesystem::path> FakeMachine::current_executable() {
  const std::lock_guard lock(mutex_);
  if (auto failed = failure("executable")) return *failed;
  return executable;
}

std::optional<std::string> FakeMachine::environment(std::string_view name) {
  const std::lock_guard lock(mutex_);
  const auto found = environment_variables.find(name);
  if (found == environment_variables.end()) return std::nullopt;
  return found->second;
}

Result<std::string> FakeMachine::read_secret_line(std::string_view prompt) {
  const std::lock_guard lock(mutex_);
  if (input_is_console) {
    err_ += prompt;
    ++echo_offs_;
  }
  std::optional<Error> failed = failure("read line");
  std::string line;
  if (!failed && !input_lines.empty()) {
    line = std::move(input_lines.front());
    input_lines.pop_front();
  }
  if (input_is_console) {
    ++echo_restores_;
    err_ += "\n";
  }
  if (failed) return *failed;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

void FakeMachine::write_out(std::string_view text) {
  const std::lock_guard lock(mutex_);
  out_ += text;
}

void FakeMachine::write_err(std::string_view text) {
  const std::lock_guard lock(mutex_);
  err_ += text;
}

}  // namespace tav::platform
