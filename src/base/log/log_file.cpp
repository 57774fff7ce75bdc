#include "base/log/log_file.h"

#include <fcntl.h>

#include <system_error>

#include "base/log/fd_sink.h"

namespace tav::log {

std::shared_ptr<spdlog::sinks::sink> open_agent_log(const std::filesystem::path& logs_dir) {
  std::error_code ignored;
  std::filesystem::create_directories(logs_dir, ignored);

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
