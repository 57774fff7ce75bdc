#include "agent/config/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"

namespace tav::agent::config {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                   IfMissing if_missing) {
  // Opened without waiting: opening a FIFO for reading would otherwise wait for a writer, for ever
  // and out of reach of a stop.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    if (errno == ENOENT && if_missing == IfMissing::Absent) return std::optional<std::string>();
    return Error(os_error_text(errno));
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return Error(os_error_text(errno));
  if (S_ISDIR(status.st_mode)) return Error(os_error_text(EISDIR));
  if (!S_ISREG(status.st_mode)) return Error(std::string(kNotRegularFileText));
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Error(os_error_text(errno));
  std::string content;
  char chunk[kChunkBytes];
  while (true) {
    const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    if (count == 0) break;
    if (content.size() + static_cast<std::size_t>(count) > max_bytes) {
      return make_error("file is larger than {} bytes", max_bytes);
    }
    content.append(chunk, static_cast<std::size_t>(count));
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace tav::agent::config
