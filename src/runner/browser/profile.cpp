/*
 * Prepares the place on disk that a browser starts in: a per-user root, a lock that marks a
 * profile as in use, and files written whole into it. A launch gets the root's path, has the root
 * checked, creates the profile directory, then locks it and only then seeds "Local State". The
 * lock lives in the returned descriptor, so the caller must keep that open as long as the browser
 * runs.
 */
#include "runner/browser/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "base/uuid.h"
#include "runner/browser/internal/profile_file.h"

namespace tav::runner::browser {
namespace {

Error path_error(const std::filesystem::path& path, int error_number) {
  return make_error("{}: {}", path.string(), os_error_text(error_number));
}

Result<UniqueFd> lock_without_waiting(UniqueFd fd, const std::filesystem::path& profile_dir) {
  // Retries only when a signal interrupts the call. On the error returns `fd` is destroyed, which
  // closes the file.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return make_error("locking {}: the lock is held by another owner", profile_dir.string());
    return make_error("locking {}: {}", profile_dir.string(), os_error_text(errno));
  }
  return fd;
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
  // An existing entry is no error here, because the checks below judge whatever has the name,
  // whoever made it.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return path_error(root, errno);
  struct stat info {};
  // `lstat` does not follow a link at `root`, so a link fails the directory check even when it
  // points to a directory.
  if (::lstat(root.c_str(), &info) != 0) return path_error(root, errno);
  if (!S_ISDIR(info.st_mode)) return make_error("{}: not a directory", root.string());
  if (info.st_uid != ::geteuid()) return make_error("{}: owned by another user", root.string());
  // Any permission bit for group or others refuses the root: 0750 & 077 leaves 050 and fails, 0700
  // leaves 0 and passes.
  if ((info.st_mode & 077) != 0)
    return make_error("{}: open to other users (mode {:o})", root.string(), info.st_mode & 07777);
  return ok();
}

Result<UniqueFd> write_profile_lock(const std::filesystem::path& profile_dir) {
  const auto lock_path = profile_dir / kProfileLockName;
  // A sweep takes a lock file that it can lock as its owner's end, so a new lock file must never be
  // seen unlocked under its name: it is made and locked under a name of its own, then linked in.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd existing(::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (existing.is_valid()) return lock_without_waiting(std::move(existing), profile_dir);
    // Only a missing file leads on to making one; a link under the lock's name fails the open
    // through O_NOFOLLOW and ends here.
    if (errno != ENOENT) return Error(os_error_text(errno));

    const auto making_path =
        profile_dir / fmt::format(".{}.{}", kProfileLockName, Uuid::new_v7().to_string());
    UniqueFd made(::open(making_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.is_valid()) return Error(os_error_text(errno));
    auto locked = lock_without_waiting(std::move(made), profile_dir);
    const bool linked = locked && ::link(making_path.c_str(), lock_path.c_str()) == 0;
    // Saved at once, because the `unlink` that follows can overwrite `errno`.
    const int link_error = errno;
    ::unlink(making_path.c_str());
    // The lock belongs to the open file, not to its name, so it survives the removal of the
    // temporary name.
    if (!locked || linked) return locked;
    if (link_error != EEXIST)
      return make_error("locking {}: {}", profile_dir.string(), os_error_text(link_error));
    // Another owner linked its lock in first: that one is taken as any existing lock is.
  }
  return make_error("locking {}: the lock is held by another owner", profile_dir.string());
}

Result<void> internal::write_whole_file(const std::filesystem::path& path, std::string_view contents) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.is_valid()) return Error(os_error_text(errno));
  while (!contents.empty()) {
    const auto written = ::write(fd.get(), contents.data(), contents.size());
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing is reported as EIO, as the loop would otherwise never end.
    if (written <= 0) return Error(os_error_text(written < 0 ? errno : EIO));
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok();
}

}  // namespace tav::runner::browser
