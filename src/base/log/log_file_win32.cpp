// `agent.log` on Windows: the path's own UTF-16 form, appends that the system makes whole (a handle
// with append access only), and a rotation that openings of the log take turns at.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <system_error>

#include "base/log/fd_sink.h"
#include "base/log/log_file.h"

namespace tav::log {
namespace {

// Openings take turns, also across processes (the service and a command run beside it): two that
// both found the log too large would otherwise rename twice, and the second rename would put the
// first one's fresh log over the rotated one. Without the mutex (no right to make one) the opening
// goes on alone.
class RotationTurn {
 public:
  RotationTurn() : mutex_(::CreateMutexW(nullptr, FALSE, L"Global\\tavolin-agent-log-rotation")) {
    if (mutex_ == nullptr) mutex_ = ::CreateMutexW(nullptr, FALSE, L"Local\\tavolin-agent-log-rotation");
    if (mutex_ != nullptr) {
      const DWORD waited = ::WaitForSingleObject(mutex_, 10'000);
      held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ~RotationTurn() {
    if (held_) ::ReleaseMutex(mutex_);
    if (mutex_ != nullptr) ::CloseHandle(mutex_);
  }
  RotationTurn(const RotationTurn&) = delete;
  RotationTurn& operator=(const RotationTurn&) = delete;

 private:
  HANDLE mutex_;
  bool held_ = false;
};

}  // namespace

std::shared_ptr<spdlog::sinks::sink> open_agent_log(const std::filesystem::path& logs_dir) {
  std::error_code ignored;
  std::filesystem::create_directories(logs_dir, ignored);
  const RotationTurn turn;

  const auto path = logs_dir / kLogFileName;
  std::error_code size_error;
  const auto size = std::filesystem::file_size(path, size_error);
  if (!size_error && size > kLogRotationThreshold) {
    ::MoveFileExW(path.c_str(), (logs_dir / kPreviousLogFileName).c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  // Others may read the log, and rotate or remove it, while it is open.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY);
  if (fd < 0) {
    ::CloseHandle(file);
    return nullptr;
  }
  return std::make_shared<FdSink>(fd, FdOwnership::Owned);
}

}  // namespace tav::log
