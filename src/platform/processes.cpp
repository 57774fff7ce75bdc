#include "platform/processes.h"

#include "platform/not_available.h"

namespace tav::platform {

namespace {

// Linux has sessions of another kind; the desktop's processes are a Windows matter.
class LinuxProcessTable final : public ProcessTable {
 public:
  Result<std::uint32_t> current_session() override { return not_available(); }
  std::vector<SessionProcess> list_session_processes(
      std::uint32_t /*session*/, const std::optional<Sid>& /*user*/ = std::nullopt) override {
    return {};
  }
  std::optional<Sid> current_user_sid() override { return std::nullopt; }
  EndedProcesses end_processes(const std::vector<SessionProcess>& processes,
                               std::chrono::milliseconds /*grace*/) override {
    EndedProcesses result;
    for (const SessionProcess& process : processes) {
      result.failed.push_back(process.name + " (" + std::to_string(process.pid) +
                              ") does not end: " + not_available().text());
    }
    return result;
  }
};

}  // namespace

ProcessTable& system_process_table() {
  static LinuxProcessTable table;
  return table;
}

}  // namespace tav::platform
