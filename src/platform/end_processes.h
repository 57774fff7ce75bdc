// The rules of ending a chosen set of a session's processes, over the few system calls they need:
// every process is opened, checked and sent its end before any is waited for; the waits share one
// deadline `grace` after the last end was sent, read on the given clock; a process whose id now names a
// process of another start time (or whose start cannot be read) is left alone and reported in neither list;
// an id that names no process any more counts as ended. The system's `ProcessTable::end_processes` is this
// over its process handles (Windows: OpenProcess, GetProcessTimes, TerminateProcess, WaitForSingleObject).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time/clock.h"
#include "platform/processes.h"

namespace tav::platform {

// The system's error code of an id that names no process (ERROR_INVALID_PARAMETER).
inline constexpr std::uint32_t kNoSuchProcess = 87;

// One process opened for ending and waiting; it is closed when dropped.
class OpenedProcess {
 public:
  virtual ~OpenedProcess() = default;
  // The start time in milliseconds since 1970; `kUnknownStart` when it cannot be read.
  virtual std::int64_t started_ms() = 0;
  // Sends the end (exit code 1); the system's error code when it was refused.
  virtual std::optional<std::uint32_t> terminate() = 0;
  // Waits at most `limit` for the process to be gone; whether it is.
  virtual bool wait(std::chrono::milliseconds limit) = 0;
};

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // The process opened for ending and waiting, or the system's error code.
  virtual Result<std::unique_ptr<OpenedProcess>, std::uint32_t> open(std::uint32_t pid) = 0;
  virtual std::string error_text(std::uint32_t code) = 0;
};

EndedProcesses end_processes_with(ProcessControl& control, const time::Clock& clock,
                                  const std::vector<SessionProcess>& processes,
                                  std::chrono::milliseconds grace);

// "<name> (<pid>)", as the lists of `EndedProcesses` name a process.
std::string process_label(const SessionProcess& process);

}  // namespace tav::platform
