#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/encoding.h"
#include "base/fd.h"
#include "base/uuid.h"

namespace tav::platform {
namespace {

// How often a fresh temporary name is tried when the previous one exists already.
constexpr int kTemporaryNameAttempts = 8;

Error os_error(int error_number) { return Error(os_error_text(error_number)); }

// An open descriptor of the temporary sibling; removes the sibling unless the write went through.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    close_quietly();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates a new sibling of `target` that did not exist before.
  Result<void> create_beside(const std::filesystem::path& target) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      const auto random = Uuid::new_v4().bytes();
      std::filesystem::path candidate = target;
      candidate += ".tmp." + hex_encode(std::span(random.data(), 6));
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            static_cast<mode_t>(kPrivateFileMode));
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(candidate);
        return ok();
      }
      if (errno != EEXIST) return os_error(errno);
    }
    return os_error(EEXIST);
  }

  // Makes the file private whatever the umask did to the mode it was created with.
  Result<void> protect() {
    if (::fchmod(fd_, static_cast<mode_t>(kPrivateFileMode)) != 0) return os_error(errno);
    return ok();
  }

  Result<void> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
  }

  Result<void> flush_and_close() {
    if (::fsync(fd_) != 0) return os_error(errno);
    const int fd = fd_;
    fd_ = -1;
    // A failing close may report a late write error; the content is then not trusted.
    if (::close(fd) != 0) return os_error(errno);
    return ok();
  }

  Result<void> rename_to(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return os_error(errno);
    path_.clear();
    return ok();
  }

 private:
  void close_quietly() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::filesystem::path path_;
};

// Flushes the directory entry of a renamed file, so that the new name survives a crash.
Result<void> flush_directory(const std::filesystem::path& directory) {
  const std::filesystem::path name = directory.empty() ? std::filesystem::path(".") : directory;
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  const int result = ::fsync(fd);
  const int error_number = errno;
  ::close(fd);
  if (result != 0) return os_error(error_number);
  return ok();
}

}  // namespace

Result<void> write_private_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path parent = target.parent_path();
  if (!parent.empty() && !target.filename().empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return Error(os_error_text(error));
  }
  TemporaryFile temporary;
  TAV_TRY(temporary.create_beside(target));
  TAV_TRY(temporary.protect());
  TAV_TRY(temporary.write_all(bytes));
  TAV_TRY(temporary.flush_and_close());
  TAV_TRY(temporary.rename_to(target));
  return flush_directory(parent);
}

}  // namespace tav::platform
