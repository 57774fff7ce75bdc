#include <windows.h>

#include <cwchar>

#include "base/async/child_environment.h"

namespace tav::async {

// The system's own block, as UTF-8: the C runtime's copy would miss what was set with
// SetEnvironmentVariableW.
std::vector<std::string> own_inheritable_environment() {
  std::vector<std::string> entries;
  wchar_t* const strings = ::GetEnvironmentStringsW();
  if (strings == nullptr) return entries;
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const int length = static_cast<int>(std::wcslen(entry));
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, entry, length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, entry, length, text.data(), size, nullptr, nullptr);
    entries.push_back(std::move(text));
  }
  ::FreeEnvironmentStringsW(strings);
  return inheritable_environment(std::move(entries));
}

}  // namespace tav::async
