#include <windows.h>

#include <cwchar>

#include "base/async/child_environment.h"
#include "base/text/utf16_win32.h"

namespace tav::async {

// The system's own block, as UTF-8: the C runtime's copy would miss what was set with
// SetEnvironmentVariableW.
std::vector<std::string> own_inheritable_environment() {
  std::vector<std::string> entries;
  wchar_t* const strings = ::GetEnvironmentStringsW();
  if (strings == nullptr) return entries;
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.push_back(text::narrow(entry));
  }
  ::FreeEnvironmentStringsW(strings);
  return inheritable_environment(std::move(entries));
}

}  // namespace tav::async
