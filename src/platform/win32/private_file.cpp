// A private file on Windows: the temporary sibling is created new (never through an existing file
// or link) with an access list that admits only the system, the Administrators and its owner,
// filled, flushed, and moved over the target with a write-through rename.
#include "platform/private_file.h"

#include <windows.h>
// sddl.h needs the types of windows.h first.
#include <sddl.h>
// aclapi.h needs the types of windows.h first.
#include <aclapi.h>

#include <string>
#include <system_error>
#include <vector>

#include "base/fd.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/private_access.h"

namespace tav::platform {
namespace {

Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return win32::last_error();
    bytes.remove_prefix(written);
  }
  return ok();
}

Result<void> write_temporary(const std::wstring& temporary, std::string_view bytes) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFileAccess, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return win32::last_error();
  }
  SECURITY_ATTRIBUTES attributes{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = descriptor, .bInheritHandle = FALSE};
  // Readers and the rename may open the file beside this handle: a scanner that looks at the new
  // file must not make the rename that follows fail.
  win32::UniqueHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE, &attributes, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const DWORD create_error = ::GetLastError();
  if (!file) {
    ::LocalFree(descriptor);
    return Error(win32::error_text(create_error));
  }
  // Set again by name as the protected list, before the first byte: the list given at creation
  // may have been merged with what the folder hands down.
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  DWORD set_error = ERROR_SUCCESS;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) {
    set_error = ::GetLastError();
  } else if (!present || list == nullptr) {
    set_error = ERROR_INVALID_PARAMETER;
  } else {
    set_error = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(temporary.c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, list, nullptr);
  }
  ::LocalFree(descriptor);
  if (set_error != ERROR_SUCCESS) {
    file.reset();
    ::DeleteFileW(temporary.c_str());
    return Error(win32::error_text(set_error));
  }
  auto filled = write_all(file.get(), bytes);
  if (filled && !::FlushFileBuffers(file.get())) filled = win32::last_error();
  file.reset();
  if (!filled) ::DeleteFileW(temporary.c_str());
  return filled;
}

// Leftovers of writes interrupted under the old "<name>.tmp.<12 hex digits>" naming.
void remove_old_temporaries(const std::filesystem::path& folder, const std::wstring& name) {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = (folder / (name + L".tmp.????????????")).wstring();
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view entry(found.cFileName);
    const std::wstring_view suffix = entry.substr(std::min(entry.size(), name.size() + 5));
    const bool hex =
        suffix.size() == 12 && suffix.find_first_not_of(L"0123456789abcdef") == std::wstring_view::npos;
    if (hex) ::DeleteFileW((folder / found.cFileName).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace

Result<void> write_private_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path parent = target.parent_path();
  const std::wstring name = target.filename().wstring();
  if (name.empty()) return Error(win32::error_text(ERROR_DIRECTORY));
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return Error(os_error_text(error));
  }
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(L".") : parent;
  const std::wstring temporary = (folder / (name + L".tmp")).wstring();
  ::DeleteFileW(temporary.c_str());
  remove_old_temporaries(folder, name);

  TAV_TRY(write_temporary(temporary, bytes));
  const std::wstring final_path = (folder / name).wstring();
  if (!::MoveFileExW(temporary.c_str(), final_path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    return Error(win32::error_text(error));
  }
  return ok();
}

}  // namespace tav::platform
