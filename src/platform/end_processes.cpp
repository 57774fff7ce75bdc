#include "platform/end_processes.h"

#include <memory>
#include <utility>

namespace tav::platform {

std::string process_label(const SessionProcess& process) {
  return process.name + " (" + std::to_string(process.pid) + ")";
}

EndedProcesses end_processes_with(ProcessControl& control, const time::Clock& clock,
                                  const std::vector<SessionProcess>& processes,
                                  std::chrono::milliseconds grace) {
  EndedProcesses result;
  std::vector<std::pair<const SessionProcess*, std::unique_ptr<OpenedProcess>>> waiting;
  for (const SessionProcess& process : processes) {
    auto opened = control.open(process.pid);
    if (!opened) {
      // No process has that id any more.
      if (opened.error() == kNoSuchProcess) {
        result.ended.push_back(process_label(process));
      } else {
        result.failed.push_back(process_label(process) +
                                " does not end: " + control.error_text(opened.error()));
      }
      continue;
    }
    std::unique_ptr<OpenedProcess> handle = std::move(opened).value();
    const std::int64_t started = handle->started_ms();
    // The id belongs to another process now, or the start was never known: not ours to end.
    if (started == kUnknownStart || started != process.started_ms) continue;
    if (const auto refused = handle->terminate()) {
      // A process that ended meanwhile refuses its end too.
      if (!handle->wait(std::chrono::milliseconds(0))) {
        result.failed.push_back(process_label(process) + " does not end: " + control.error_text(*refused));
        continue;
      }
    }
    waiting.emplace_back(&process, std::move(handle));
  }
  const auto deadline = clock.monotonic_now() + grace;
  for (auto& [process, handle] : waiting) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.monotonic_now());
    if (handle->wait(std::max(left, std::chrono::milliseconds(0)))) {
      result.ended.push_back(process_label(*process));
    } else {
      result.failed.push_back(
          process_label(*process) + " did not end within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(grace).count()) + " s");
    }
  }
  return result;
}

}  // namespace tav::platform
