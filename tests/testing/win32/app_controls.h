// The controls inside a test program's window and their text, read with plain user32 calls, for the
// Windows tests and benches that check where synthetic input landed. The program itself reaches
// controls only through UI Automation, so these calls belong to the tests.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "base/text/utf16_win32.h"
#include "platform/window_id.h"

namespace tav::testing::win32 {

struct AppControl {
  platform::WindowId id = 0;
  std::string class_name;
  std::string title;
  Rect bounds;
};

inline BOOL CALLBACK collect_app_control(HWND control, LPARAM found) {
  reinterpret_cast<std::vector<HWND>*>(found)->push_back(control);
  return TRUE;
}

// The first control inside `parent` of that class (and that title, when one is given).
inline std::optional<AppControl> find_control(platform::WindowId parent, std::string_view class_name,
                                              std::string_view title = {}) {
  std::vector<HWND> controls;
  ::EnumChildWindows(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(parent)), &collect_app_control,
                     reinterpret_cast<LPARAM>(&controls));
  for (const HWND handle : controls) {
    AppControl control;
    control.id = static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(handle));
    std::wstring buffer(1024, L'\0');
    const int class_length = ::GetClassNameW(handle, buffer.data(), static_cast<int>(buffer.size()));
    control.class_name =
        text::narrow(std::wstring_view(buffer.data(), static_cast<std::size_t>(std::max(class_length, 0))));
    const int title_length = ::GetWindowTextW(handle, buffer.data(), static_cast<int>(buffer.size()));
    control.title =
        text::narrow(std::wstring_view(buffer.data(), static_cast<std::size_t>(std::max(title_length, 0))));
    RECT rect{};
    if (::GetWindowRect(handle, &rect))
      control.bounds = Rect::from_edges(rect.left, rect.top, rect.right, rect.bottom);
    if (control.class_name == class_name && (title.empty() || control.title == title)) return control;
  }
  return std::nullopt;
}

// The current text of a window or control (an edit box's content); empty when it cannot be read.
// GetWindowTextW does not ask another process's control for its content, WM_GETTEXT does; the
// time-out keeps a hung app from hanging the test.
inline std::string control_text(platform::WindowId window) {
  const HWND handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(handle, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
  std::wstring buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutW(handle, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_ABORTIFHUNG, 2000, &copied)) {
    return {};
  }
  return text::narrow(std::wstring_view(buffer.data(), std::min<std::size_t>(copied, length)));
}

}  // namespace tav::testing::win32
