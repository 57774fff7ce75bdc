// A private file on Windows: the temporary sibling is created new (never through an existing file
// or link) with an access list that admits only its owner and the system, filled, flushed, and
// moved over the target with a write-through rename.
#include "platform/private_file.h"

#include <windows.h>
// sddl.h needs the types of windows.h first.
#include <sddl.h>

#include <string>
#include <system_error>
#include <vector>

#include "base/fd.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"

namespace tav::platform {
namespace {

// The user of this process as SID text ("S-1-5-21-..."); empty when it cannot be read.
std::wstring own_user_sid() {
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return {};
  const win32::UniqueHandle token(raw_token);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return {};
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// Protected (no inherited entries): full access for this process's user and for the system
// account only.
Result<std::wstring> private_access() {
  const std::wstring user = own_user_sid();
  if (user.empty()) return win32::last_error();
  return L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)";
}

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
  TAV_TRY(const std::wstring access, private_access());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return win32::last_error();
  }
  SECURITY_ATTRIBUTES attributes{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = descriptor, .bInheritHandle = FALSE};
  win32::UniqueHandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const DWORD create_error = ::GetLastError();
  ::LocalFree(descriptor);
  if (!file) return Error(win32::error_text(create_error));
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
