// On this system there are no Windows sessions: the session table is empty, the session calls say
// so, and the worker starts as our own child process. Only the running executable is real.
#include <filesystem>
#include <system_error>

#include "platform/desktop_platform.h"
#include "platform/not_available.h"

namespace tav::platform {
namespace {

class PosixDesktopPlatform final : public DesktopPlatform {
 public:
  std::optional<std::string> no_sessions_reason() override {
    return std::string("there is no console session to take on this system: it has no Windows sessions");
  }
  std::vector<SignedInSession> list_sessions() override { return {}; }
  Result<bool> session_user_is_admin(std::uint32_t /*session*/) override { return not_available(); }
  std::optional<std::uint64_t> session_logon_time(std::uint32_t /*session*/) override { return std::nullopt; }
  SessionSpawner& session_spawner() override { return spawner_; }
  Result<void> tscon_to_console(std::uint32_t /*session*/) override {
    return Error("there is no console session to take on this system");
  }
  bool is_system_profile() override { return false; }
  EndedProcesses end_consent_prompts(std::uint32_t /*session*/) override { return {}; }
  std::vector<std::string> foreign_processes_since(std::uint32_t /*session*/,
                                                   std::uint64_t /*since_ms*/) override {
    return {};
  }
  Result<std::string> current_executable() override {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return Error(error.message());
    return path.string();
  }
  Result<void> request_console_handoff() override {
    return Error("the runner service is a Windows service, which is not available on this system");
  }

 private:
  LinuxSessionSpawner spawner_;
};

}  // namespace

std::shared_ptr<DesktopPlatform> system_desktop_platform() {
  static const auto platform = std::make_shared<PosixDesktopPlatform>();
  return platform;
}

}  // namespace tav::platform
