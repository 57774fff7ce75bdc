// The top-level window of a test program (the test app, the SAP stand-in): its class registered
// with the program's window procedure, the window made visible at (40, 40).
#pragma once

#include <windows.h>

namespace tav::testing::win32 {

// None when the class cannot be registered or the window made. `parameter` reaches WM_CREATE as
// the CREATESTRUCT's lpCreateParams.
inline HWND create_test_window(const wchar_t* class_name, WNDPROC procedure, const wchar_t* title, int width,
                               int height, void* parameter = nullptr) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = class_name;
  if (::RegisterClassW(&window_class) == 0) return nullptr;
  return ::CreateWindowExW(0, class_name, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, width, height,
                           nullptr, nullptr, instance, parameter);
}

}  // namespace tav::testing::win32
