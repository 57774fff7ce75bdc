// Where the Windows tests find the program they start (test_app.cpp): beside the test program.
#pragma once

#include <windows.h>

#include <string>

#include "base/text/utf16_win32.h"

namespace tav::testing::win32 {

inline std::string test_app_path() {
  wchar_t own[MAX_PATH] = {};
  const DWORD size = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring path(own, size);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"tav_test_app.exe";
  return text::narrow(path);
}

}  // namespace tav::testing::win32
