// The desktop worker's session on Windows: user32 for the windows and the foreground, the terminal
// services for the session's state, the shell for a window's AppUserModelID and for starting a
// packaged app, CreateProcessW for an executable.
#include "platform/worker_desktop.h"

#include <windows.h>
// These need the types of windows.h first.
#include <propsys.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shobjidl.h>
#include <wtsapi32.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "base/async/child_process_win32.h"
#include "base/text/utf16_win32.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/session_info_ex.h"

namespace tav::platform {
namespace {

// Capacity for a class name, terminator included; GetClassNameW cuts a longer name to fit.
constexpr int kClassUnits = 256;
// UTF-16 units for both an image path and an environment value. Windows limits each to about
// 32,767 characters, so neither caller needs a loop that grows its buffer.
constexpr DWORD kPathUnits = 32768;
constexpr UINT kAppIdUnits = 512;
// The AppUserModelID of a window: {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, property 5.
constexpr PROPERTYKEY kAppUserModelIdKey = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// The cast goes through uintptr_t because WindowId is 64 bits wide on every build while a handle
// has the width of a pointer.
HWND window_handle_of(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
WindowId window_id_of(HWND window) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window)); }

// EnumWindows hands its LPARAM through untouched, here the address of the caller's vector.
// Returning FALSE would end the enumeration early.
BOOL CALLBACK collect_window(HWND window, LPARAM found) {
  reinterpret_cast<std::vector<WindowId>*>(found)->push_back(window_id_of(window));
  return TRUE;
}

// Reads the id from the window's property store. A store that cannot be opened, a missing
// property, another value type and an empty string all give none.
std::optional<std::string> app_user_model_id(HWND window) {
  IPropertyStore* store = nullptr;
  if (FAILED(::SHGetPropertyStoreForWindow(window, IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
    return std::nullopt;
  }
  // Initialised first so that PropVariantClear is valid even when GetValue fails.
  PROPVARIANT value;
  ::PropVariantInit(&value);
  std::optional<std::string> id;
  if (SUCCEEDED(store->GetValue(kAppUserModelIdKey, &value)) && value.vt == VT_LPWSTR &&
      value.pwszVal != nullptr) {
    const std::wstring_view text(value.pwszVal, ::wcsnlen(value.pwszVal, kAppIdUnits));
    // Converted into an owned string now, because PropVariantClear frees the memory that `text`
    // views.
    if (!text.empty()) id = text::narrow(text);
  }
  ::PropVariantClear(&value);
  store->Release();
  return id;
}

// T must be the structure that `what` answers with, since nothing but the size is checked. The
// result is a copy, so callers never hold the buffer that WTSFreeMemory releases.
template <typename T>
std::optional<T> session_query(WTS_INFO_CLASS what) {
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &buffer, &bytes) ||
      buffer == nullptr) {
    return std::nullopt;
  }
  std::optional<T> value;
  // An answer shorter than T counts as none rather than being read past its end.
  if (bytes >= sizeof(T)) value = *reinterpret_cast<const T*>(buffer);
  ::WTSFreeMemory(buffer);
  return value;
}

class Win32WorkerDesktop final : public WorkerDesktop {
 public:
  std::vector<WindowId> top_level_windows() override {
    std::vector<WindowId> windows;
    ::EnumWindows(&collect_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
  }

  // Gathers the facts with separate calls, so the window can change or close between them. After
  // the first check no failure ends the method: the text, path or bounds concerned just keep their
  // empty or default value.
  std::optional<TopWindow> window_info(WindowId id) override {
    const HWND window = window_handle_of(id);
    if (!::IsWindow(window) || !::IsWindowVisible(window)) return std::nullopt;
    TopWindow facts;
    facts.handle = id;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    facts.process_id = pid;
    const int length = std::max(::GetWindowTextLengthW(window), 0);
    // One unit more than the text for the terminator: a title of 4 characters needs a buffer of 5,
    // and GetWindowTextW then returns 4.
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(window, title.data(), length + 1);
    // Cut to what was copied, not to `length`: the title may have changed since it was measured,
    // and the measured length may exceed the real one.
    facts.title =
        text::narrow(std::wstring_view(title.data(), static_cast<std::size_t>(std::max(copied, 0))));
    std::wstring class_name(kClassUnits, L'\0');
    const int class_length = ::GetClassNameW(window, class_name.data(), kClassUnits);
    facts.class_name = text::narrow(
        std::wstring_view(class_name.data(), static_cast<std::size_t>(std::max(class_length, 0))));
    RECT rect{};
    if (::GetWindowRect(window, &rect)) {
      // A RECT holds edges, not a size: left 100 and right 500 mean a width of 400.
      facts.bounds = Rect::from_edges(rect.left, rect.top, rect.right, rect.bottom);
    }
    facts.process_path = process_image_path(pid).value_or("");
    facts.app_user_model_id = app_user_model_id(window);
    // A minimised window still counts as visible and passes the check at the top. Its bounds are
    // then those of the minimised window, not of the place it restores to.
    facts.minimised = ::IsIconic(window) != FALSE;
    return facts;
  }

  // Windows may report no foreground window for a moment while activation passes from one window
  // to another.
  std::optional<WindowId> foreground_window() override {
    const HWND window = ::GetForegroundWindow();
    if (window == nullptr) return std::nullopt;
    return window_id_of(window);
  }

  // WindowFromPoint can return a child, such as a button. GA_ROOT climbs the chain of parents but
  // not of owners, so an owned dialog is its own root.
  WindowId root_window_at(Point point) override {
    const HWND window = ::WindowFromPoint(POINT{point.x, point.y});
    if (window == nullptr) return 0;
    const HWND root = ::GetAncestor(window, GA_ROOT);
    return window_id_of(root != nullptr ? root : window);
  }

  WindowId root_window_of(WindowId id) override {
    const HWND window = window_handle_of(id);
    if (!::IsWindow(window)) return 0;
    const HWND root = ::GetAncestor(window, GA_ROOT);
    return window_id_of(root != nullptr ? root : window);
  }

  std::uint32_t window_style(WindowId id) override {
    return static_cast<std::uint32_t>(::GetWindowLongPtrW(window_handle_of(id), GWL_STYLE));
  }

  // The limited query right is enough for the image name and is granted for many processes that
  // refuse wider access.
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    const win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    std::wstring path(kPathUnits, L'\0');
    // In and out: the buffer's capacity going in, the path's length without the terminator coming
    // back.
    DWORD size = kPathUnits;
    if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return std::nullopt;
    return text::narrow(std::wstring_view(path.data(), size));
  }

  // Posted rather than sent, so a window that hangs or asks about unsaved work does not block the
  // caller.
  void post_close(WindowId window) override { ::PostMessageW(window_handle_of(window), WM_CLOSE, 0, 0); }
  void restore_window(WindowId window) override { ::ShowWindow(window_handle_of(window), SW_RESTORE); }
  bool set_foreground(WindowId window) override {
    return ::SetForegroundWindow(window_handle_of(window)) != FALSE;
  }

  // Attaching makes this thread share input state with the other two, which lets SetActiveWindow
  // and SetFocus work on another thread's window and helps SetForegroundWindow past the system's
  // restrictions. A thread id of 0 (no foreground, or the target is gone) or this thread's own id
  // is not attached.
  void force_foreground(WindowId id) override {
    const HWND target = window_handle_of(id);
    const DWORD own = ::GetCurrentThreadId();
    const HWND foreground = ::GetForegroundWindow();
    const DWORD foreground_thread =
        foreground != nullptr ? ::GetWindowThreadProcessId(foreground, nullptr) : 0;
    const DWORD target_thread = ::GetWindowThreadProcessId(target, nullptr);
    const bool to_foreground = foreground_thread != 0 && foreground_thread != own &&
                               ::AttachThreadInput(own, foreground_thread, TRUE);
    const bool to_target =
        target_thread != 0 && target_thread != own && ::AttachThreadInput(own, target_thread, TRUE);
    // Guarded because SW_RESTORE would also take a maximised window back to its normal size.
    if (::IsIconic(target)) ::ShowWindow(target, SW_RESTORE);
    ::BringWindowToTop(target);
    ::SetForegroundWindow(target);
    ::SetActiveWindow(target);
    ::SetFocus(target);
    // Only attachments that succeeded are undone. Left in place, they would tie this thread's
    // input to another program's, and a stall there could hold up the worker.
    if (to_target) ::AttachThreadInput(own, target_thread, FALSE);
    if (to_foreground) ::AttachThreadInput(own, foreground_thread, FALSE);
  }

  bool input_desktop_is_default() override {
    const HDESK desktop = ::OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (desktop == nullptr) return false;
    wchar_t name[64] = {};
    DWORD needed = 0;
    // The size is in bytes, 128 for 64 units. A name that does not fit fails the call and the
    // method answers false.
    const BOOL read = ::GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name, &needed);
    ::CloseDesktop(desktop);
    if (!read) return false;
    name[63] = L'\0';
    return ::CompareStringOrdinal(name, -1, L"default", -1, TRUE) == CSTR_EQUAL;
  }

  std::uint32_t current_session() override {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return 0;
    return session;
  }

  // The two queries are independent: one that fails leaves its own flag empty, so unknown stays
  // distinct from false.
  SessionFlags session_state() override {
    SessionFlags flags;
    if (const auto state = session_query<WTS_CONNECTSTATE_CLASS>(WTSConnectState)) {
      flags.disconnected = *state == WTSDisconnected;
    }
    // `level1` is read only once `level` confirms that the answer has that layout.
    if (const auto info = session_query<win32::SessionInfoEx>(win32::kWtsSessionInfoEx);
        info && info->level == 1) {
      flags.locked = info->level1.session_flags == win32::kSessionFlagLock;
    }
    return flags;
  }

  // The origin can be negative: a 1920-pixel-wide monitor left of the primary one puts x at -1920.
  Rect virtual_screen() override {
    return Rect{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }

  Size primary_screen_size() override {
    return Size{std::max(::GetSystemMetrics(SM_CXSCREEN), 0), std::max(::GetSystemMetrics(SM_CYSCREEN), 0)};
  }

  std::optional<std::uint32_t> primary_dpi() override {
    // The origin of the desktop's coordinates lies on the primary monitor.
    const HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    UINT x = 96;
    UINT y = 96;
    if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y))) return std::nullopt;
    return x;
  }

  std::optional<std::string> environment(std::string_view name) override {
    const auto wide = text::widen(name);
    if (!wide) return std::nullopt;
    std::wstring value(kPathUnits, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide->c_str(), value.data(), kPathUnits);
    // A result of 0 covers an unset variable and an empty one alike. When the buffer is too small,
    // the call returns the size it needs, which is at least kPathUnits.
    if (length == 0 || length >= kPathUnits) return std::nullopt;
    return text::narrow(std::wstring_view(value.data(), length));
  }

  Result<std::uint32_t> start_program(const std::string& path, const std::vector<std::string>& args,
                                      const std::optional<std::string>& working_dir) override {
    std::wstring line = async::win32::command_line(path, args);
    const auto program = text::widen(path);
    // No folder given becomes an empty string, and later a null pointer, so the program inherits
    // the current directory. An empty optional here therefore means only a failed conversion.
    const auto folder = working_dir ? text::widen(*working_dir) : std::optional<std::wstring>(std::wstring());
    if (!program || !folder) return Error(win32::error_text(ERROR_INVALID_NAME));
    // The handles must be inheritable, and CreateProcessW must be told to inherit, for the child
    // to use them. On the null device, the child cannot consume the worker's request lines or
    // write among its answers.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const win32::UniqueHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    &inherit, OPEN_EXISTING, 0, nullptr));
    const win32::UniqueHandle null_out(::CreateFileW(
        L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in.get();
    startup.hStdOutput = null_out.get();
    startup.hStdError = null_out.get();
    PROCESS_INFORMATION started{};
    // CreateProcessW may write to its command line, hence the mutable `line`.
    if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                          nullptr, folder->empty() ? nullptr : folder->c_str(), &startup, &started)) {
      return win32::last_error();
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    // Closing the handles does not end the program, but with none held, Windows may reuse this id
    // after it exits.
    return static_cast<std::uint32_t>(started.dwProcessId);
  }

  Result<std::uint32_t> activate_packaged_app(const std::string& app_user_model_id) override {
    // Failures in the worker's form of a Windows failure: what the activation said, then "(0x8…)".
    const auto id = text::widen(app_user_model_id);
    if (!id) return Error(win32::windows_failure_text_of_error(ERROR_INVALID_NAME));
    // Needs COM initialised, which prepare_worker_process does for the process.
    IApplicationActivationManager* manager = nullptr;
    HRESULT result =
        ::CoCreateInstance(CLSID_ApplicationActivationManager, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IApplicationActivationManager, reinterpret_cast<void**>(&manager));
    if (FAILED(result)) return Error(win32::windows_failure_text(result));
    DWORD pid = 0;
    result = manager->ActivateApplication(id->c_str(), L"", AO_NONE, &pid);
    // Read before the release, which may replace what the activation left on the thread.
    std::optional<std::string> failure;
    if (FAILED(result)) failure = win32::windows_failure_text(result);
    manager->Release();
    if (failure) return Error(std::move(*failure));
    return static_cast<std::uint32_t>(pid);
  }
};

}  // namespace

// Created on the first call, which C++ makes thread-safe. The object has no fields, so threads
// calling it share no state through it.
WorkerDesktop& system_worker_desktop() {
  static Win32WorkerDesktop desktop;
  return desktop;
}

}  // namespace tav::platform
