// Where the Windows tests find the program they start (test_app.cpp): beside the test program.
#pragma once

#include <windows.h>

#include <string>

namespace tav::testing::win32 {

inline std::string test_app_path() {
  wchar_t own[MAX_PATH] = {};
  const DWORD size = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring path(own, size);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"tav_test_app.exe";
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                          nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), utf8.data(), bytes, nullptr,
                        nullptr);
  return utf8;
}

}  // namespace tav::testing::win32
