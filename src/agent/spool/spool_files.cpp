// The spool's file steps on Linux: descriptors relative to the entry's folder, flushes that put a
// folder on the disk in one journal commit, and renames that swap two entries in one step.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "agent/spool/spool.h"
#include "agent/spool/spool_files.h"
#include "base/fd.h"
#include "platform/private_file.h"

namespace tav::agent::spool {

namespace fs = std::filesystem;

Result<std::string> spool_read_whole(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return Error(os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Error(os_error_text(errno));
  std::string bytes(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    // One byte of room beyond the size seen, so that a file that grew is still read whole.
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

Result<SpoolListing> spool_list_folder(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
  if (!listing) return Error(os_error_text(errno));
  SpoolListing listed;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno == 0 || listed.skipped.size() >= kMaxUnlistedEntries) break;
      listed.skipped.push_back(os_error_text(errno));
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The bytes as the system has them: a name that is not valid UTF-8 is still the entry's name.
    listed.names.emplace_back(std::string(name));
  }
  return listed;
}

Result<void> spool_sync_folder(const fs::path& folder) {
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return Error(os_error_text(errno));
  if (::fsync(directory.get()) != 0) return Error(os_error_text(errno));
  return ok();
}

namespace {

Result<void> spool_write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok();
}

// Flushes every descriptor of `descriptors` to the disk. The first flush puts the whole folder on
// the disk in one journal commit, so the later ones find little left to do. Returns the first
// failure.
Result<void> spool_sync_together(const std::vector<int>& descriptors) {
  for (const int descriptor : descriptors) {
    if (::fsync(descriptor) != 0) return Error(os_error_text(errno));
  }
  return ok();
}

// The flushes wait until every file is written: the first one then puts the whole folder on
// the disk in one journal commit, and the others find little left to do, where flushing each file
// as it is written would wait for one commit per file.
class PosixEntryFiles {
 public:
  explicit PosixEntryFiles(UniqueFd folder) : folder_(std::move(folder)) {}

  Result<void> add(const std::string& name, std::string_view bytes, Sha256* digest) {
    UniqueFd file(::openat(folder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           static_cast<mode_t>(platform::kPrivateFileMode)));
    if (file.get() < 0) return Error(os_error_text(errno));
    // The umask may have taken bits away from the mode given at creation.
    if (::fchmod(file.get(), static_cast<mode_t>(platform::kPrivateFileMode)) != 0) {
      return Error(os_error_text(errno));
    }
    // Chunks small enough to stay in the cache between hashing and copying to the kernel.
    constexpr std::size_t kChunk = 256 * 1024;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
      const std::string_view chunk = bytes.substr(offset, kChunk);
      if (digest != nullptr) digest->update(chunk);
      TAV_TRY(spool_write_all(file.get(), chunk));
    }
    // Starts the file on its way to the disk while the next one is written; the flush below then
    // waits for less.
    (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    files_.push_back(std::move(file));
    // Keeps the number of open descriptors bounded for results with many evidence parts.
    if (files_.size() >= kMaxOpen) {
      TAV_TRY(flush_files());
    }
    return ok();
  }

  Result<void> sync() { return flush_files(/*with_folder=*/true); }

 private:
  static constexpr std::size_t kMaxOpen = 64;

  Result<void> flush_files(bool with_folder = false) {
    std::vector<int> descriptors;
    descriptors.reserve(files_.size() + 1);
    for (const UniqueFd& file : files_) descriptors.push_back(file.get());
    if (with_folder) descriptors.push_back(folder_.get());
    TAV_TRY(spool_sync_together(descriptors));
    for (UniqueFd& file : files_) {
      // A failing close may report a late write error; the content is then not trusted.
      if (::close(file.release()) != 0) return Error(os_error_text(errno));
    }
    files_.clear();
    return ok();
  }

  UniqueFd folder_;
  std::vector<UniqueFd> files_;
};

}  // namespace

Result<void> spool_replace_folder(const fs::path& temporary, const fs::path& complete) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, complete.c_str(), RENAME_NOREPLACE) == 0)
    return ok();
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the atomic forms: the old entry has to go first.
    (void)remove_path_if_exists(complete);
    std::error_code error;
    fs::rename(temporary, complete, error);
    if (error) return Error(os_error_text(error));
    return ok();
  }
  if (errno != EEXIST) return Error(os_error_text(errno));
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, complete.c_str(), RENAME_EXCHANGE) != 0) {
    return Error(os_error_text(errno));
  }
  (void)remove_path_if_exists(temporary);
  return ok();
}

struct SpoolEntryFiles::State {
  PosixEntryFiles files;
};

SpoolEntryFiles::SpoolEntryFiles(std::unique_ptr<State> state) : state_(std::move(state)) {}
SpoolEntryFiles::SpoolEntryFiles(SpoolEntryFiles&&) noexcept = default;
SpoolEntryFiles& SpoolEntryFiles::operator=(SpoolEntryFiles&&) noexcept = default;
SpoolEntryFiles::~SpoolEntryFiles() = default;

Result<SpoolEntryFiles> SpoolEntryFiles::open(const fs::path& folder) {
  UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (descriptor.get() < 0) return Error(os_error_text(errno));
  return SpoolEntryFiles(std::make_unique<State>(State{PosixEntryFiles(std::move(descriptor))}));
}

Result<void> SpoolEntryFiles::add(const std::string& name, std::string_view bytes, Sha256* digest) {
  return state_->files.add(name, bytes, digest);
}

Result<void> SpoolEntryFiles::sync() { return state_->files.sync(); }

}  // namespace tav::agent::spool
