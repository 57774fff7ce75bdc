// The profile places on Windows. The temporary root is "tavolin-browser" in this account's temporary
// folder (for a browser under LocalService, in that account's); every path goes to the system in its UTF-16
// form, so a profile under "C:\Users\Zoë\…" works. The lock is the lock file held open without sharing: no
// other opening succeeds while the browser lives.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "base/path_text.h"
#include "base/process_text.h"
#include "base/text/utf16_win32.h"
#include "platform/places.h"
#include "platform/win32/error.h"
#include "runner/browser/internal/profile_file.h"
#include "runner/browser/profile.h"

namespace tav::runner::browser {
namespace {

std::string shown(const std::filesystem::path& path) { return text::narrow(path.native()); }

Error path_error(const std::filesystem::path& path, DWORD code) {
  return make_error("{}: {}", shown(path), platform::win32::error_text(code));
}

struct LocalMemory {
  void* memory = nullptr;
  ~LocalMemory() {
    if (memory != nullptr) ::LocalFree(memory);
  }
};

// True when `owner` is this process's user or the default owner of what it creates (for an elevated
// administrator, the Administrators group).
bool is_own_sid(PSID owner) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  bool own = false;
  for (const auto kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    (void)::GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0) continue;
    auto buffer = std::make_unique<unsigned char[]>(size);
    if (!::GetTokenInformation(token, kind, buffer.get(), size, &size)) continue;
    const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid
                                       : reinterpret_cast<TOKEN_OWNER*>(buffer.get())->Owner;
    if (::EqualSid(sid, owner)) own = true;
  }
  ::CloseHandle(token);
  return own;
}

}  // namespace

std::filesystem::path browser_temp_root(bool local_service) {
  std::filesystem::path temp;
  if (local_service) {
    // A browser under LocalService writes its profile where that account may: its own profile's
    // temporary folder. Made by this LocalSystem runner, the root inherits that folder's access list,
    // which lets LocalService in.
    temp = path_from_utf8(platform::local_service_temp_dir(environment_variable("SystemRoot")));
  } else {
    std::error_code error;
    temp = std::filesystem::temp_directory_path(error);
    if (error) temp = L"C:\\Windows\\Temp";
  }
  return temp / L"tavolin-browser";
}

Result<void> ensure_private_dir(const std::filesystem::path& root) {
  if (!root.is_absolute()) {
    return make_error("{}: the browser's temporary root must be an absolute path", shown(root));
  }
  if (!::CreateDirectoryW(root.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return path_error(root, ::GetLastError());
  }
  const DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return path_error(root, ::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return make_error("{}: not a directory", shown(root));
  }
  // A shared temporary folder (the system's, which a service uses) lets others make folders: one
  // planted there under this name must not become the root that the sweep removes trees in.
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (::GetNamedSecurityInfoW(root.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr,
                              reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.memory)) != ERROR_SUCCESS ||
      owner == nullptr || !is_own_sid(owner)) {
    return make_error("{}: owned by another user", shown(root));
  }
  return ok();
}

Result<UniqueFd> write_profile_lock(const std::filesystem::path& profile_dir) {
  const auto lock_path = profile_dir / kProfileLockName;
  const HANDLE file = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      return make_error("locking {}: the lock is held by another owner", shown(profile_dir));
    }
    return make_error("locking {}: {}", shown(profile_dir), platform::win32::error_text(code));
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR);
  if (fd < 0) {
    ::CloseHandle(file);
    return make_error("locking {}: {}", shown(profile_dir), os_error_text(errno));
  }
  return UniqueFd(fd);
}

Result<void> internal::write_whole_file(const std::filesystem::path& path, std::string_view contents) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return platform::win32::last_error();
  Result<void> outcome = ok();
  while (!contents.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) ||
        written == 0) {
      outcome = platform::win32::last_error();
      break;
    }
    contents.remove_prefix(written);
  }
  ::CloseHandle(file);
  return outcome;
}

}  // namespace tav::runner::browser
