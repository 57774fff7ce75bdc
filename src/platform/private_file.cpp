#include "platform/private_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/fd.h"

namespace tav::platform {
namespace {

// Earlier versions of the agent named the temporary sibling "<name>.tmp." followed by this many
// lower-case hexadecimal digits; a write interrupted then left such a file for good.
constexpr std::size_t kOldTemporarySuffixDigits = 12;

Error os_error(int error_number) { return Error(os_error_text(error_number)); }

// Whether `entry` is "<target_name>.tmp." followed by the old random suffix.
bool is_old_temporary_name(std::string_view entry, std::string_view target_name) {
  const std::string prefix = std::string(target_name) + ".tmp.";
  if (entry.size() != prefix.size() + kOldTemporarySuffixDigits) return false;
  if (!entry.starts_with(prefix)) return false;
  for (const char c : entry.substr(prefix.size())) {
    const bool lower_hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!lower_hex) return false;
  }
  return true;
}

// Removes the leftovers of writes interrupted under the old naming. unlinkat removes a link itself,
// never what it points to. Failures are ignored: a leftover that stays harms only disk space.
void remove_old_temporaries(int directory_fd, std::string_view target_name) {
  // fdopendir takes over the descriptor it is given, so it gets a copy of ours.
  const int listing_fd = ::fcntl(directory_fd, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (is_old_temporary_name(entry->d_name, target_name)) ::unlinkat(directory_fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok();
}

// Makes the file private before its first byte, fills it and flushes it to the disk.
Result<void> fill(UniqueFd& file, std::string_view bytes) {
  // The umask may have taken bits away from the mode given at creation.
  if (::fchmod(file.get(), static_cast<mode_t>(kPrivateFileMode)) != 0) return os_error(errno);
  TAV_TRY(write_all(file.get(), bytes));
  if (::fsync(file.get()) != 0) return os_error(errno);
  // A failing close may report a late write error; the content is then not trusted.
  if (::close(file.release()) != 0) return os_error(errno);
  return ok();
}

// Creates the temporary file `temporary_name` in `directory_fd` as a new file holding `bytes`; a
// file this call created is removed again when a later step fails.
Result<void> write_temporary(int directory_fd, const std::string& temporary_name, std::string_view bytes) {
  // O_EXCL and O_NOFOLLOW: a file or link that takes the name after the removal fails the write
  // rather than receiving the content, and is left alone.
  UniqueFd file(::openat(directory_fd, temporary_name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(kPrivateFileMode)));
  if (file.get() < 0) return os_error(errno);
  auto filled = fill(file, bytes);
  if (!filled) ::unlinkat(directory_fd, temporary_name.c_str(), 0);
  return filled;
}

}  // namespace

Result<void> write_private_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path parent = target.parent_path();
  const std::string name = target.filename().string();
  if (name.empty()) return os_error(EISDIR);
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return Error(os_error_text(error));
  }
  // Every step works relative to the folder, so all of them act on the same folder.
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return os_error(errno);

  // A fixed name, so that the next write finds and removes what an interrupted one left.
  const std::string temporary_name = name + ".tmp";
  ::unlinkat(directory.get(), temporary_name.c_str(), 0);
  remove_old_temporaries(directory.get(), name);

  TAV_TRY(write_temporary(directory.get(), temporary_name, bytes));
  if (::renameat(directory.get(), temporary_name.c_str(), directory.get(), name.c_str()) != 0) {
    const int error_number = errno;
    ::unlinkat(directory.get(), temporary_name.c_str(), 0);
    return os_error(error_number);
  }
  // The new name survives a crash only once the folder's entry is on the disk too.
  if (::fsync(directory.get()) != 0) return os_error(errno);
  return ok();
}

}  // namespace tav::platform
