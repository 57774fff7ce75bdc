// The desktop worker's tray thread on Windows: a hidden top-level window of the class
// "TavolinDesktopWorker" (not message-only, so that the shell's "TaskbarCreated" broadcast reaches
// it and the icon comes back after Explorer restarts), the notification-area icon and its menu, a
// one-second timer, this session's change notifications and the low-level input hooks, which
// Windows calls through this thread's message loop.
//
// Other threads only post to the window. The hook handles sit behind one lock that nothing else is
// taken under; the window handle and the TaskbarCreated number are atomics.
#include "platform/tray_window.h"

#include <windows.h>
// These need the types of windows.h first.
#include <shellapi.h>
#include <wtsapi32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text/utf16_win32.h"
#include "platform/win32/error.h"

namespace tav::platform {
namespace {

constexpr UINT kTrayNotify = WM_APP + 1;
constexpr UINT kTrayUpdate = WM_APP + 2;
constexpr UINT kSetHooks = WM_APP + 3;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 1000;
constexpr UINT kIconId = 1;
constexpr wchar_t kClassName[] = L"TavolinDesktopWorker";
constexpr wchar_t kTitle[] = L"Tavolin desktop worker";
// How long the worker's end waits for the tray thread to take its icon away.
constexpr auto kDestroyWait = std::chrono::seconds(1);

class Win32TrayWindow;
Win32TrayWindow* the_tray = nullptr;

enum class IconAction : std::uint8_t { Add, Modify, Delete };

class Win32TrayWindow final : public TrayWindow {
 public:
  bool start(TrayEvents& events) override {
    events_ = &events;
    the_tray = this;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  bool exists() override { return window_.load() != nullptr; }
  void post_update() override {
    if (HWND window = window_.load()) ::PostMessageW(window, kTrayUpdate, 0, 0);
  }
  void post_set_hooks(bool install) override {
    if (HWND window = window_.load()) ::PostMessageW(window, kSetHooks, install ? 1 : 0, 0);
  }
  void destroy() override {
    HWND window = window_.exchange(nullptr);
    if (window == nullptr) return;
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + kDestroyWait;
    while (!ended_.load() && std::chrono::steady_clock::now() < deadline) ::Sleep(10);
  }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != 0 && message == taskbar_created_.load()) {
      update_icon(window, IconAction::Add);
      return 0;
    }
    switch (message) {
      case WM_DESTROY:
        set_hooks(false);
        update_icon(window, IconAction::Delete);
        ::WTSUnRegisterSessionNotification(window);
        ::PostQuitMessage(0);
        return 0;
      case WM_TIMER:
        if (wparam != kRefreshTimer) break;
        events_->on_refresh();
        return 0;
      case WM_WTSSESSION_CHANGE:
        events_->on_session_change(static_cast<std::uint32_t>(wparam));
        return 0;
      case kTrayNotify: {
        const auto event = static_cast<UINT>(lparam);
        if (event == WM_CONTEXTMENU || event == WM_LBUTTONUP || event == WM_RBUTTONUP ||
            event == NIN_SELECT || event == NIN_KEYSELECT) {
          show_menu(window);
          return 0;
        }
        break;
      }
      case kTrayUpdate:
        update_icon(window, IconAction::Modify);
        return 0;
      case kSetHooks:
        set_hooks(wparam != 0);
        return 0;
      default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  LRESULT hook_event(bool mouse, int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && lparam != 0) {
      std::uint32_t flags = 0;
      bool injected = false;
      if (mouse) {
        flags = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam)->flags;
        injected = (flags & (LLMHF_INJECTED | LLMHF_LOWER_IL_INJECTED)) != 0;
      } else {
        flags = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam)->flags;
        injected = (flags & (LLKHF_INJECTED | LLKHF_LOWER_IL_INJECTED)) != 0;
      }
      events_->on_input(mouse, injected, static_cast<std::uint64_t>(wparam), flags);
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
  }

 private:
  void run() {
    const HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &window_procedure;
    window_class.hInstance = module;
    window_class.lpszClassName = kClassName;
    (void)::RegisterClassW(&window_class);
    HWND window = ::CreateWindowExW(0, kClassName, kTitle, 0, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    if (window == nullptr) {
      ended_.store(true);
      return;
    }
    taskbar_created_.store(::RegisterWindowMessageW(L"TaskbarCreated"));
    update_icon(window, IconAction::Add);
    (void)::WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION);
    (void)::SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);
    events_->on_refresh();
    window_.store(window);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ended_.store(true);
  }

  void update_icon(HWND window, IconAction action) {
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = window;
    icon.uID = kIconId;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = kTrayNotify;
    icon.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    const std::u16string tip = tooltip_units(events_->tooltip_text());
    std::copy(tip.begin(), tip.end(), icon.szTip);
    icon.szTip[tip.size()] = L'\0';
    const DWORD command = action == IconAction::Add      ? NIM_ADD
                          : action == IconAction::Modify ? NIM_MODIFY
                                                         : NIM_DELETE;
    (void)::Shell_NotifyIconW(command, &icon);
  }

  void show_menu(HWND window) {
    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) return;
    const auto status = text::widen(events_->tooltip_text()).value_or(L"");
    ::AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, status.c_str());
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    for (const TrayMenuEntry& entry : events_->menu_entries()) {
      const auto text = text::widen(entry.text).value_or(L"");
      ::AppendMenuW(menu, MF_STRING | (entry.checked ? MF_CHECKED : 0), entry.id, text.c_str());
    }
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::SetForegroundWindow(window);
    const BOOL chosen =
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
    ::DestroyMenu(menu);
    ::PostMessageW(window, WM_NULL, 0, 0);
    if (chosen != 0) events_->on_menu_choice(static_cast<std::uint32_t>(chosen));
  }

  void set_hooks(bool install) {
    std::optional<std::string> failure;
    {
      const std::lock_guard lock(hook_mutex_);
      if (install) {
        if (installed_) return;
        const HINSTANCE module = ::GetModuleHandleW(nullptr);
        mouse_hook_ = ::SetWindowsHookExW(WH_MOUSE_LL, &mouse_procedure, module, 0);
        keyboard_hook_ = ::SetWindowsHookExW(WH_KEYBOARD_LL, &keyboard_procedure, module, 0);
        if (mouse_hook_ == nullptr || keyboard_hook_ == nullptr) failure = win32::last_error().text();
        installed_ = true;
      } else {
        const bool was = installed_;
        installed_ = false;
        HHOOK mouse = std::exchange(mouse_hook_, nullptr);
        HHOOK keyboard = std::exchange(keyboard_hook_, nullptr);
        if (was && mouse != nullptr) ::UnhookWindowsHookEx(mouse);
        if (was && keyboard != nullptr) ::UnhookWindowsHookEx(keyboard);
      }
    }
    if (failure) events_->on_hooks_failed(*failure);
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return the_tray->handle(window, message, wparam, lparam);
  }
  static LRESULT CALLBACK mouse_procedure(int code, WPARAM wparam, LPARAM lparam) {
    return the_tray->hook_event(true, code, wparam, lparam);
  }
  static LRESULT CALLBACK keyboard_procedure(int code, WPARAM wparam, LPARAM lparam) {
    return the_tray->hook_event(false, code, wparam, lparam);
  }

  TrayEvents* events_ = nullptr;
  std::atomic<HWND> window_{nullptr};
  std::atomic<UINT> taskbar_created_{0};
  std::atomic<bool> ended_{false};
  std::mutex hook_mutex_;
  bool installed_ = false;         // guarded by `hook_mutex_`
  HHOOK mouse_hook_ = nullptr;     // guarded by `hook_mutex_`
  HHOOK keyboard_hook_ = nullptr;  // guarded by `hook_mutex_`
};

}  // namespace

TrayWindow& system_tray_window() {
  static Win32TrayWindow window;
  return window;
}

}  // namespace tav::platform
