// The desktop as the cleanup sees it: user32 for windows, the clipboard and keyboard layouts, the
// desktop window manager for cloaked windows, the registry for the account's settings, the text
// services framework for the session's layout, and WinRT's clipboard statics for its history
// (declared here: mingw-w64 has no projection of that namespace).
#include "platform/cleanup_desktop.h"

#include <windows.h>
// These need the types of windows.h first.
#include <dwmapi.h>
#include <msctf.h>
#include <roapi.h>
#include <winstring.h>

#include <cstdio>
#include <thread>

#include "base/text/utf16_win32.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"

namespace tav::platform {
namespace {

constexpr int kCleanupTextUnits = 256;
constexpr int kMaxLayouts = 64;
constexpr DWORD kPreloadValues = 64;
constexpr auto kWindowLayoutWait = std::chrono::milliseconds(300);
constexpr auto kWindowLayoutPoll = std::chrono::milliseconds(20);
// TF_IPPMF_FORSESSION | TF_IPPMF_DONTCARECURRENTINPUTLANGUAGE.
constexpr DWORD kSessionProfileFlags = 0x20000004;

// {33C53A50-F456-4884-B049-85FD643ECFED}
constexpr GUID kInputProcessorProfilesClass = {
    0x33C53A50, 0xF456, 0x4884, {0xB0, 0x49, 0x85, 0xFD, 0x64, 0x3E, 0xCF, 0xED}};
// {71C6E74C-0F28-11D8-A82A-00065B84435C}
constexpr GUID kProfileManagerInterface = {
    0x71C6E74C, 0x0F28, 0x11D8, {0xA8, 0x2A, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
// Windows.ApplicationModel.DataTransfer.IClipboardStatics2, {D2AC1B6A-D29F-554B-B303-F0452345FE02}.
constexpr GUID kClipboardHistoryStatics = {
    0xD2AC1B6A, 0xD29F, 0x554B, {0xB3, 0x03, 0xF0, 0x45, 0x23, 0x45, 0xFE, 0x02}};

// The history part of the clipboard's statics, in the order of its declaration; only the slots up
// to IsHistoryEnabled are called.
struct ClipboardHistoryStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetHistoryItemsAsync(void** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearHistory(boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItemFromHistory(void* item, boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHistoryItemAsContent(void* item, int* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsHistoryEnabled(boolean* result) = 0;
};

HWND to_window(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
HKL to_layout(KeyboardLayout layout) { return reinterpret_cast<HKL>(static_cast<std::uintptr_t>(layout)); }
KeyboardLayout from_layout(HKL layout) {
  return static_cast<KeyboardLayout>(reinterpret_cast<std::uintptr_t>(layout));
}

std::string window_text(HWND window, bool class_name) {
  wchar_t buffer[kCleanupTextUnits] = {};
  const int length = class_name ? ::GetClassNameW(window, buffer, kCleanupTextUnits)
                                : ::GetWindowTextW(window, buffer, kCleanupTextUnits);
  return text::narrow(std::wstring_view(buffer, static_cast<std::size_t>(std::max(length, 0))));
}

BOOL CALLBACK collect_window(HWND window, LPARAM found) {
  reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
  return TRUE;
}

// The clipboard's history statics, with COM for the calling thread while they are used.
template <typename Use>
auto with_history_statics(Use use) -> decltype(use(static_cast<ClipboardHistoryStatics*>(nullptr))) {
  using Answer = decltype(use(static_cast<ClipboardHistoryStatics*>(nullptr)));
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Answer answer{};
  HSTRING name = nullptr;
  static constexpr wchar_t kClass[] = L"Windows.ApplicationModel.DataTransfer.Clipboard";
  if (SUCCEEDED(::WindowsCreateString(kClass, static_cast<UINT32>(std::size(kClass) - 1), &name))) {
    ClipboardHistoryStatics* statics = nullptr;
    if (SUCCEEDED(
            ::RoGetActivationFactory(name, kClipboardHistoryStatics, reinterpret_cast<void**>(&statics)))) {
      answer = use(statics);
      statics->Release();
    }
    ::WindowsDeleteString(name);
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return answer;
}

// Asks the text services framework for the layout on a thread of its own, in a single-threaded
// apartment as the framework wants.
bool activate_for_session(KeyboardLayout layout) {
  bool activated = false;
  std::thread worker([&] {
    (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITfInputProcessorProfileMgr* manager = nullptr;
    HRESULT result = ::CoCreateInstance(kInputProcessorProfilesClass, nullptr, CLSCTX_INPROC_SERVER,
                                        kProfileManagerInterface, reinterpret_cast<void**>(&manager));
    if (FAILED(result)) {
      std::fprintf(stderr, "cleanup: text services: %s\n", win32::windows_failure_text(result).c_str());
    } else {
      result = manager->ActivateProfile(TF_PROFILETYPE_KEYBOARDLAYOUT, static_cast<LANGID>(layout & 0xFFFF),
                                        GUID_NULL, GUID_NULL, to_layout(layout), kSessionProfileFlags);
      if (FAILED(result)) {
        std::fprintf(stderr, "cleanup: activating the keyboard layout %08X: %s\n",
                     static_cast<unsigned>(layout & 0xFFFFFFFF), win32::windows_failure_text(result).c_str());
      }
      activated = SUCCEEDED(result);
      manager->Release();
    }
    ::CoUninitialize();
  });
  worker.join();
  return activated;
}

class Win32CleanupDesktop final : public CleanupDesktop {
 public:
  std::vector<CleanupWindow> windows() override {
    std::vector<HWND> handles;
    ::EnumWindows(&collect_window, reinterpret_cast<LPARAM>(&handles));
    std::vector<CleanupWindow> found;
    found.reserve(handles.size());
    for (const HWND handle : handles) {
      CleanupWindow window;
      window.hwnd = static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(handle));
      DWORD pid = 0;
      ::GetWindowThreadProcessId(handle, &pid);
      window.pid = pid;
      window.title = window_text(handle, false);
      window.class_name = window_text(handle, true);
      DWORD cloaked = 0;
      if (FAILED(::DwmGetWindowAttribute(handle, DWMWA_CLOAKED, &cloaked, sizeof cloaked))) cloaked = 0;
      window.visible = ::IsWindowVisible(handle) && cloaked == 0;
      found.push_back(std::move(window));
    }
    return found;
  }
  bool is_visible_window(WindowId window) override {
    return ::IsWindow(to_window(window)) && ::IsWindowVisible(to_window(window));
  }
  void post_close(WindowId window) override { ::PostMessageW(to_window(window), WM_CLOSE, 0, 0); }
  std::optional<std::uint32_t> owner_of_class(std::string_view class_name) override {
    const auto wide = text::widen(class_name);
    const HWND window = wide ? ::FindWindowW(wide->c_str(), nullptr) : nullptr;
    if (window == nullptr) return std::nullopt;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    return pid;
  }
  std::uint32_t own_pid() override { return ::GetCurrentProcessId(); }
  std::string own_executable() override {
    std::wstring buffer(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return text::narrow(std::wstring_view(buffer.data(), length));
  }
  std::optional<std::string> environment(std::string_view name) override {
    const auto wide = text::widen(name);
    if (!wide) return std::nullopt;
    std::wstring value(32768, L'\0');
    const DWORD length =
        ::GetEnvironmentVariableW(wide->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 || length >= value.size()) return std::nullopt;
    return text::narrow(std::wstring_view(value.data(), length));
  }
  std::optional<FileStamp> file_stamp(const std::string& path) override {
    const auto wide = text::widen(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!wide || !::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return FileStamp{
        (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
        (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime};
  }
  std::optional<std::string> read_file(const std::string& path) override {
    const auto wide = text::widen(path);
    if (!wide) return std::nullopt;
    const win32::UniqueHandle file(::CreateFileW(wide->c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                                 0, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.get(), &size)) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD read = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
      if (!::ReadFile(file.get(), bytes.data() + done, chunk, &read, nullptr) || read == 0)
        return std::nullopt;
      done += read;
    }
    return bytes;
  }
  int clipboard_formats() override { return ::CountClipboardFormats(); }
  Result<void> empty_clipboard() override {
    if (!::OpenClipboard(nullptr)) return win32::last_error();
    ::EmptyClipboard();
    ::CloseClipboard();
    return ok();
  }
  std::optional<bool> clipboard_history_enabled() override {
    // Each answer is a named local: g++ 12 at -O3 takes the result of a call through these
    // interfaces, used inside FAILED or SUCCEEDED, for uninitialised.
    return with_history_statics([](ClipboardHistoryStatics* statics) -> std::optional<bool> {
      boolean enabled = 0;
      const HRESULT asked = statics->IsHistoryEnabled(&enabled);
      if (FAILED(asked)) return std::nullopt;
      return enabled != 0;
    });
  }
  bool clear_clipboard_history() override {
    return with_history_statics([](ClipboardHistoryStatics* statics) {
      boolean cleared = 0;
      const HRESULT asked = statics->ClearHistory(&cleared);
      return SUCCEEDED(asked) && cleared != 0;
    });
  }
  std::optional<Rect> work_area() override {
    RECT area{};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return std::nullopt;
    return Rect::from_edges(area.left, area.top, area.right, area.bottom);
  }
  std::optional<std::string> initial_keyboard_indicators() override {
    wchar_t buffer[32] = {};
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Keyboard", L"InitialKeyboardIndicators",
                       RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    const std::size_t units = size < 2 ? 0 : size / 2 - 1;
    return text::narrow(std::wstring_view(buffer, std::min<std::size_t>(units, 32)));
  }
  KeyboardLayout default_input_layout() override {
    HKL layout = nullptr;
    if (!::SystemParametersInfoW(SPI_GETDEFAULTINPUTLANG, 0, &layout, 0)) return 0;
    return from_layout(layout);
  }
  std::vector<std::string> preload_values() override {
    std::vector<std::string> values;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Keyboard Layout\\Preload", 0, KEY_READ, &key) != ERROR_SUCCESS)
      return values;
    for (DWORD index = 0; index < kPreloadValues; ++index) {
      wchar_t name[32];
      DWORD name_size = 32;
      wchar_t data[32] = {};
      DWORD data_size = sizeof data;
      if (::RegEnumValueW(key, index, name, &name_size, nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                          &data_size) != ERROR_SUCCESS) {
        break;
      }
      values.push_back(text::narrow(std::wstring_view(data, std::min<std::size_t>(data_size / 2, 32))));
    }
    ::RegCloseKey(key);
    return values;
  }
  KeyboardLayout thread_default_layout() override {
    // A new thread gets the layout that new threads of this process start with.
    KeyboardLayout layout = 0;
    std::thread probe([&] { layout = from_layout(::GetKeyboardLayout(0)); });
    probe.join();
    return layout;
  }
  std::vector<KeyboardLayout> loaded_layouts() override {
    HKL layouts[kMaxLayouts] = {};
    const int count = ::GetKeyboardLayoutList(kMaxLayouts, layouts);
    std::vector<KeyboardLayout> loaded;
    for (int index = 0; index < count; ++index) loaded.push_back(from_layout(layouts[index]));
    return loaded;
  }
  bool unload_layout(KeyboardLayout layout) override {
    return ::UnloadKeyboardLayout(to_layout(layout)) != FALSE;
  }
  bool activate_layout_for_session(KeyboardLayout layout) override { return activate_for_session(layout); }
  void activate_keyboard_layout(KeyboardLayout layout) override {
    ::ActivateKeyboardLayout(to_layout(layout), 0);
  }
  std::optional<WindowId> foreground_window() override {
    const HWND window = ::GetForegroundWindow();
    if (window == nullptr) return std::nullopt;
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window));
  }
  KeyboardLayout window_layout(WindowId window) override {
    const DWORD thread = ::GetWindowThreadProcessId(to_window(window), nullptr);
    return thread == 0 ? 0 : from_layout(::GetKeyboardLayout(thread));
  }
  bool switch_window_layout(WindowId window, KeyboardLayout layout) override {
    const DWORD thread = ::GetWindowThreadProcessId(to_window(window), nullptr);
    if (thread == 0) return false;
    if (from_layout(::GetKeyboardLayout(thread)) == layout) return true;
    ::PostMessageW(to_window(window), WM_INPUTLANGCHANGEREQUEST, 0, static_cast<LPARAM>(layout));
    const auto deadline = std::chrono::steady_clock::now() + kWindowLayoutWait;
    while (from_layout(::GetKeyboardLayout(thread)) != layout &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kWindowLayoutPoll);
    }
    return from_layout(::GetKeyboardLayout(thread)) == layout;
  }
};

}  // namespace

CleanupDesktop& system_cleanup_desktop() {
  static Win32CleanupDesktop desktop;
  return desktop;
}

}  // namespace tav::platform
