// Reading a whole file on Windows: the path's own UTF-16 form, and the system's error texts.
#include <windows.h>

#include "agent/config/file_read.h"
#include "platform/win32/error.h"

namespace tav::agent::config {
namespace {

constexpr DWORD kChunkBytes = 64 * 1024;

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

}  // namespace

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                   IfMissing if_missing) {
  // Others may read, replace or remove the file meanwhile, as on Linux.
  const FileHandle file{::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if ((code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) && if_missing == IfMissing::Absent) {
      return std::optional<std::string>();
    }
    return Error(platform::win32::error_text(code));
  }
  // A pipe or a device could keep a read waiting for ever, as a FIFO does on Linux.
  if (::GetFileType(file.handle) != FILE_TYPE_DISK) return Error(std::string(kNotRegularFileText));
  std::string content;
  std::string chunk(kChunkBytes, '\0');
  while (true) {
    DWORD count = 0;
    if (!::ReadFile(file.handle, chunk.data(), kChunkBytes, &count, nullptr))
      return platform::win32::last_error();
    if (count == 0) break;
    if (content.size() + count > max_bytes) return make_error("file is larger than {} bytes", max_bytes);
    content.append(chunk.data(), count);
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace tav::agent::config
