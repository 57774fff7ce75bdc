#include "platform/desktop_windows.h"

#include <windows.h>

#include "base/text/utf16_win32.h"
#include "platform/win32/error.h"

namespace tav::platform {
namespace {

constexpr std::size_t kMaxWindows = 4096;
constexpr int kMaxTitleUnits = 1024;
constexpr LRESULT kMaxTextUnits = 64 * 1024;

HWND to_handle(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
WindowId to_id(HWND window) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window)); }

WindowFacts facts_of(HWND window) {
  WindowFacts facts;
  facts.id = to_id(window);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  facts.pid = pid;
  std::wstring buffer(kMaxTitleUnits + 1, L'\0');
  // GetWindowTextW of another process's window asks for its title without waiting on its thread.
  const int title = ::GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
  facts.title = text::narrow(std::wstring_view(buffer.data(), static_cast<std::size_t>(std::max(title, 0))));
  const int class_name = ::GetClassNameW(window, buffer.data(), 257);
  facts.class_name =
      text::narrow(std::wstring_view(buffer.data(), static_cast<std::size_t>(std::max(class_name, 0))));
  facts.visible = ::IsWindowVisible(window) != FALSE;
  RECT rect{};
  if (::GetWindowRect(window, &rect)) {
    facts.bounds = Rect::from_edges(rect.left, rect.top, rect.right, rect.bottom);
  }
  return facts;
}

BOOL CALLBACK collect(HWND window, LPARAM found) {
  auto& windows = *reinterpret_cast<std::vector<HWND>*>(found);
  windows.push_back(window);
  return windows.size() < kMaxWindows ? TRUE : FALSE;
}

std::vector<WindowFacts> facts_of_all(const std::vector<HWND>& windows) {
  std::vector<WindowFacts> facts;
  facts.reserve(windows.size());
  for (const HWND window : windows) facts.push_back(facts_of(window));
  return facts;
}

class Win32DesktopWindows final : public DesktopWindows {
 public:
  std::vector<WindowFacts> top_level_windows() override {
    std::vector<HWND> windows;
    ::EnumWindows(&collect, reinterpret_cast<LPARAM>(&windows));
    return facts_of_all(windows);
  }

  std::vector<WindowFacts> child_windows(WindowId parent) override {
    std::vector<HWND> windows;
    if (::IsWindow(to_handle(parent)))
      ::EnumChildWindows(to_handle(parent), &collect, reinterpret_cast<LPARAM>(&windows));
    return facts_of_all(windows);
  }

  Result<std::string> window_text(WindowId window) override {
    const HWND handle = to_handle(window);
    if (!::IsWindow(handle)) return Error(win32::error_text(ERROR_INVALID_WINDOW_HANDLE));
    // WM_GETTEXT reads a control's content even in another process; a hung window costs at most
    // the time-out, never the caller.
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(handle, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) {
      return win32::last_error();
    }
    const auto units =
        static_cast<std::size_t>(std::min<LRESULT>(static_cast<LRESULT>(length), kMaxTextUnits));
    std::wstring buffer(units + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!::SendMessageTimeoutW(handle, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                               SMTO_ABORTIFHUNG, 2000, &copied)) {
      return win32::last_error();
    }
    return text::narrow(std::wstring_view(buffer.data(), std::min<std::size_t>(copied, units)));
  }

  Result<void> close_window(WindowId window) override {
    if (!::PostMessageW(to_handle(window), WM_CLOSE, 0, 0)) return win32::last_error();
    return ok();
  }

  Result<void> bring_to_front(WindowId window) override {
    const HWND handle = to_handle(window);
    if (!::IsWindow(handle)) return Error(win32::error_text(ERROR_INVALID_WINDOW_HANDLE));
    if (::IsIconic(handle)) ::ShowWindow(handle, SW_RESTORE);
    if (!::SetForegroundWindow(handle)) return Error("the system refused to bring the window to the front");
    return ok();
  }
};

}  // namespace

DesktopWindows& system_desktop_windows() {
  static Win32DesktopWindows windows;
  return windows;
}

}  // namespace tav::platform
