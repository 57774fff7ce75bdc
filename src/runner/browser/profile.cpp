#include "runner/browser/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "runner/browser/internal/profile_file.h"

namespace tav::runner::browser {
namespace {

Error path_error(const std::filesystem::path& path, int error_number) {
  return make_error("{}: {}", path.string(), os_error_text(error_number));
}

}  // namespace

std::filesystem::path browser_temp_root(bool /*local_service*/) {
  std::error_code error;
  auto system_temp = std::filesystem::temp_directory_path(error);
  if (error) system_temp = "/tmp";
  return system_temp / fmt::format("tavolin-browser-{}", ::geteuid());
}

Result<void> ensure_private_dir(const std::filesystem::path& root) {
  if (!root.is_absolute())
    return make_error("{}: the browser's temporary root must be an absolute path", root.string());
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return path_error(root, errno);
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) return path_error(root, errno);
  if (!S_ISDIR(info.st_mode)) return make_error("{}: not a directory", root.string());
  if (info.st_uid != ::geteuid()) return make_error("{}: owned by another user", root.string());
  if ((info.st_mode & 077) != 0)
    return make_error("{}: open to other users (mode {:o})", root.string(), info.st_mode & 07777);
  return ok();
}

Result<UniqueFd> write_profile_lock(const std::filesystem::path& profile_dir) {
  const auto lock_path = profile_dir / kProfileLockName;
  UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.is_valid()) return Error(os_error_text(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return make_error("locking {}: the lock is held by another owner", profile_dir.string());
    return make_error("locking {}: {}", profile_dir.string(), os_error_text(errno));
  }
  return fd;
}

Result<void> internal::write_whole_file(const std::filesystem::path& path, std::string_view contents) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.is_valid()) return Error(os_error_text(errno));
  while (!contents.empty()) {
    const auto written = ::write(fd.get(), contents.data(), contents.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Error(os_error_text(written < 0 ? errno : EIO));
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok();
}

}  // namespace tav::runner::browser
