// The console tools' screen on Windows: GetAsyncKeyState, GetCursorPos, WindowFromPoint, the
// clipboard as CF_UNICODETEXT, four topmost click-through bars of the class "TavolinSpyHighlight"
// as the spy's frame, and a console control handler that only sets the tools' stop flag.
#include "platform/console_screen.h"

#include <windows.h>
// objbase.h needs the types of windows.h first.
#include <objbase.h>

#include <array>
#include <cstring>

#include "platform/wide_text.h"
#include "platform/win32/error.h"

namespace tav::platform {
namespace {

constexpr int kBar = 3;
constexpr COLORREF kFrameColour = RGB(255, 59, 48);

std::atomic<std::atomic<bool>*> stop_flag{nullptr};

BOOL WINAPI on_console_event(DWORD /*event*/) {
  if (std::atomic<bool>* stop = stop_flag.load()) stop->store(true);
  return TRUE;
}

std::string failed_step(const char* step) {
  return std::string(step) + " failed: " + win32::error_text(::GetLastError());
}

class Win32ConsoleScreen final : public ConsoleScreen {
 public:
  void prepare() override {
    (void)::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }

  bool worker_window_present() override { return ::FindWindowW(L"TavolinDesktopWorker", nullptr) != nullptr; }

  void stop_on_console_events(std::atomic<bool>& stop) override {
    stop.store(false);
    stop_flag.store(&stop);
    (void)::SetConsoleCtrlHandler(&on_console_event, TRUE);
  }

  bool key_down(int virtual_key) override {
    return (static_cast<unsigned short>(::GetAsyncKeyState(virtual_key)) & 0x8000U) != 0;
  }

  std::optional<Point> cursor() override {
    POINT point{};
    if (!::GetCursorPos(&point)) return std::nullopt;
    return Point{point.x, point.y};
  }

  WindowId root_window_at(Point point) override {
    HWND window = ::WindowFromPoint(POINT{point.x, point.y});
    if (window == nullptr) return 0;
    return reinterpret_cast<WindowId>(::GetAncestor(window, GA_ROOT));
  }

  WindowId root_of(WindowId window) override {
    return reinterpret_cast<WindowId>(::GetAncestor(reinterpret_cast<HWND>(window), GA_ROOT));
  }

  WindowId foreground_window() override { return reinterpret_cast<WindowId>(::GetForegroundWindow()); }

  std::uint32_t double_click_time_ms() override { return ::GetDoubleClickTime(); }

  Result<void> copy_text(const std::string& text) override {
    const std::u16string wide = utf8_to_utf16(text);
    const std::size_t bytes = (wide.size() + 1) * sizeof(char16_t);
    if (!::OpenClipboard(nullptr)) return Error(failed_step("OpenClipboard"));
    (void)::EmptyClipboard();
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block == nullptr) {
      std::string error = failed_step("GlobalAlloc");
      ::CloseClipboard();
      return Error(error);
    }
    void* memory = ::GlobalLock(block);
    if (memory == nullptr) {
      std::string error = failed_step("GlobalLock");
      ::GlobalFree(block);
      ::CloseClipboard();
      return Error(error);
    }
    std::memcpy(memory, wide.c_str(), bytes);
    ::GlobalUnlock(block);
    if (::SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
      std::string error = failed_step("SetClipboardData");
      ::GlobalFree(block);
      ::CloseClipboard();
      return Error(error);
    }
    // The block now belongs to the clipboard.
    ::CloseClipboard();
    return ok();
  }

  void show_frame(const Rect& rect) override {
    make_bars();
    struct Place {
      int x, y, width, height;
    };
    const std::array<Place, 4> places{{
        {rect.x - kBar, rect.y - kBar, rect.width + 2 * kBar, kBar},         // top
        {rect.x - kBar, rect.y + rect.height, rect.width + 2 * kBar, kBar},  // bottom
        {rect.x - kBar, rect.y, kBar, rect.height},                          // left
        {rect.x + rect.width, rect.y, kBar, rect.height},                    // right
    }};
    for (std::size_t index = 0; index < bars_.size(); ++index) {
      if (bars_[index] == nullptr) continue;
      const Place& place = places[index];
      ::SetWindowPos(bars_[index], HWND_TOPMOST, place.x, place.y, place.width, place.height,
                     SWP_NOACTIVATE | SWP_SHOWWINDOW);
      ::ShowWindow(bars_[index], SW_SHOWNOACTIVATE);
    }
  }

  void hide_frame() override {
    for (HWND bar : bars_) {
      if (bar != nullptr) ::ShowWindow(bar, SW_HIDE);
    }
  }

  void close_frame() override {
    for (HWND& bar : bars_) {
      if (bar != nullptr) ::DestroyWindow(bar);
      bar = nullptr;
    }
    if (bars_made_) ::UnregisterClassW(L"TavolinSpyHighlight", ::GetModuleHandleW(nullptr));
    if (brush_ != nullptr) ::DeleteObject(brush_);
    brush_ = nullptr;
    bars_made_ = false;
  }

  void handle_messages() override {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

 private:
  // The bars are made at their first use, so that a tool that ends early makes no window.
  void make_bars() {
    if (bars_made_) return;
    bars_made_ = true;
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSW highlight{};
    highlight.lpfnWndProc = &::DefWindowProcW;
    highlight.hInstance = module;
    brush_ = ::CreateSolidBrush(kFrameColour);
    highlight.hbrBackground = brush_;
    highlight.lpszClassName = L"TavolinSpyHighlight";
    (void)::RegisterClassW(&highlight);
    for (HWND& bar : bars_) {
      // A bar that cannot be made is left out of the frame.
      bar = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                              L"TavolinSpyHighlight", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module,
                              nullptr);
    }
  }

  bool bars_made_ = false;
  HBRUSH brush_ = nullptr;
  std::array<HWND, 4> bars_{};
};

}  // namespace

ConsoleScreen& system_console_screen() {
  static Win32ConsoleScreen screen;
  return screen;
}

}  // namespace tav::platform
