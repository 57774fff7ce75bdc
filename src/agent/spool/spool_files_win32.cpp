// The spool's file steps on Windows: the paths' own UTF-16 forms, files created new, flushed before
// the entry's folder is renamed into place with a write-through move. NTFS journals the folder's
// own entries, so a folder needs no flush of its own.
#include <windows.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "agent/spool/spool.h"
#include "agent/spool/spool_files.h"
#include "base/uuid.h"
#include "platform/win32/error.h"

namespace tav::agent::spool {

namespace fs = std::filesystem;

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  FileHandle& operator=(FileHandle&&) = delete;
  FileHandle(const FileHandle&) = delete;
  ~FileHandle() {
    if (is_valid()) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool is_valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return platform::win32::last_error();
    bytes.remove_prefix(written);
  }
  return ok();
}

}  // namespace

Result<std::string> spool_read_whole(const fs::path& path) {
  // A link is opened as itself (and then is no file to read), never followed.
  const FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.is_valid()) return platform::win32::last_error();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return platform::win32::last_error();
  std::string bytes(static_cast<std::size_t>(std::max<LONGLONG>(size.QuadPart, 0)) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    // One byte of room beyond the size seen, so that a file that grew is still read whole.
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const auto room = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file.get(), bytes.data() + filled, room, &got, nullptr))
      return platform::win32::last_error();
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

Result<SpoolListing> spool_list_folder(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return Error(os_error_text(error));
  SpoolListing listed;
  for (auto it = listing; it != fs::directory_iterator();) {
    listed.names.push_back(it->path().filename());
    it.increment(error);
    if (error) {
      // The iterator cannot step past a failure here; what was listed so far is kept.
      listed.skipped.push_back(os_error_text(error));
      break;
    }
  }
  return listed;
}

Result<void> spool_sync_folder(const fs::path&) { return ok(); }

Result<void> spool_replace_folder(const fs::path& temporary, const fs::path& complete) {
  if (::MoveFileExW(temporary.c_str(), complete.c_str(), MOVEFILE_WRITE_THROUGH)) return ok();
  const DWORD code = ::GetLastError();
  if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED)
    return Error(platform::win32::error_text(code));
  // A folder cannot be moved over another: the entry already there steps aside first and is deleted
  // once the new one is in place.
  fs::path aside = complete;
  aside += ".replaced-" + Uuid::new_v7().to_string();
  if (!::MoveFileExW(complete.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return platform::win32::last_error();
  }
  if (!::MoveFileExW(temporary.c_str(), complete.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const Error failure = platform::win32::last_error();
    (void)::MoveFileExW(aside.c_str(), complete.c_str(), MOVEFILE_WRITE_THROUGH);
    return failure;
  }
  (void)remove_path_if_exists(aside);
  return ok();
}

struct SpoolEntryFiles::State {
  fs::path folder;
  std::vector<FileHandle> files;
};

SpoolEntryFiles::SpoolEntryFiles(std::unique_ptr<State> state) : state_(std::move(state)) {}
SpoolEntryFiles::SpoolEntryFiles(SpoolEntryFiles&&) noexcept = default;
SpoolEntryFiles& SpoolEntryFiles::operator=(SpoolEntryFiles&&) noexcept = default;
SpoolEntryFiles::~SpoolEntryFiles() = default;

Result<SpoolEntryFiles> SpoolEntryFiles::open(const fs::path& folder) {
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return platform::win32::last_error();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Error(platform::win32::error_text(ERROR_DIRECTORY));
  }
  return SpoolEntryFiles(std::make_unique<State>(State{folder, {}}));
}

Result<void> SpoolEntryFiles::add(const std::string& name, std::string_view bytes, Sha256* digest) {
  // Created new, never through an existing file or link; the folder's access list (the data
  // directory's, open to SYSTEM and the Administrators) is the file's from its creation on.
  FileHandle file(::CreateFileW((state_->folder / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.is_valid()) return platform::win32::last_error();
  constexpr std::size_t kChunk = 256 * 1024;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
    const std::string_view chunk = bytes.substr(offset, kChunk);
    if (digest != nullptr) digest->update(chunk);
    TAV_TRY(write_all(file.get(), chunk));
  }
  state_->files.push_back(std::move(file));
  // Keeps the number of open handles bounded for results with many evidence parts.
  if (state_->files.size() >= 64) {
    TAV_TRY(sync());
  }
  return ok();
}

Result<void> SpoolEntryFiles::sync() {
  for (const FileHandle& file : state_->files) {
    if (!::FlushFileBuffers(file.get())) return platform::win32::last_error();
  }
  state_->files.clear();
  return ok();
}

}  // namespace tav::agent::spool
