#include "base/log/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>

#include "base/log/fd_sink.h"

namespace tav::log {

std::shared_ptr<spdlog::sinks::sink> open_agent_log(const std::filesystem::path& logs_dir) {
  std::error_code ignored;
  std::filesystem::create_directories(logs_dir, ignored);

  // Openings of the same folder take turns: two that both found the log too large would otherwise
  // rename twice, and the second rename would put the first one's fresh log over the rotated one.
  const int folder_fd = ::open(logs_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) (void)::flock(folder_fd, LOCK_EX);
  struct FolderLock {
    int fd;
    ~FolderLock() {
      if (fd >= 0) ::close(fd);  // closing releases the lock
    }
  } folder_lock{folder_fd};

  const auto path = logs_dir / kLogFileName;
  std::error_code size_error;
  const auto size = std::filesystem::file_size(path, size_error);
  if (!size_error && size > kLogRotationThreshold) {
    std::filesystem::rename(path, logs_dir / kPreviousLogFileName, ignored);
  }

  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_shared<FdSink>(fd, FdOwnership::Owned);
}

}  // namespace tav::log
