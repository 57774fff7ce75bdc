#include "platform/synthetic_input.h"

#include <windows.h>

#include <vector>

#include "base/text/utf16_win32.h"
#include "platform/win32/error.h"

namespace tav::platform {
namespace {

Result<void> send(std::vector<INPUT>& events) {
  if (events.empty()) return ok();
  const UINT sent = ::SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
  if (sent != events.size()) {
    // SendInput reports a blocked input (another desktop, a higher integrity window) as a short
    // count without setting an error.
    const DWORD error = ::GetLastError();
    return Error(error != ERROR_SUCCESS ? win32::error_text(error)
                                        : "the system took " + std::to_string(sent) + " of " +
                                              std::to_string(events.size()) + " input events");
  }
  return ok();
}

}  // namespace

Result<void> type_text(std::string_view text) {
  const auto wide = text::widen(text);
  if (!wide) return Error(win32::error_text(ERROR_NO_UNICODE_TRANSLATION));
  std::vector<INPUT> events;
  events.reserve(wide->size() * 2);
  for (const wchar_t unit : *wide) {
    for (const DWORD flags : {DWORD{KEYEVENTF_UNICODE}, DWORD{KEYEVENTF_UNICODE | KEYEVENTF_KEYUP}}) {
      INPUT event{};
      event.type = INPUT_KEYBOARD;
      event.ki.wScan = unit;
      event.ki.dwFlags = flags;
      events.push_back(event);
    }
  }
  return send(events);
}

Result<void> click_at(std::int32_t x, std::int32_t y) {
  // Absolute coordinates are in 0..65535 over the primary screen.
  const int width = ::GetSystemMetrics(SM_CXSCREEN);
  const int height = ::GetSystemMetrics(SM_CYSCREEN);
  if (width <= 1 || height <= 1) return Error("the screen has no size");
  std::vector<INPUT> events(3);
  for (INPUT& event : events) event.type = INPUT_MOUSE;
  events[0].mi.dx = static_cast<LONG>((static_cast<std::int64_t>(x) * 65535) / (width - 1));
  events[0].mi.dy = static_cast<LONG>((static_cast<std::int64_t>(y) * 65535) / (height - 1));
  events[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  events[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  events[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  return send(events);
}

}  // namespace tav::platform
