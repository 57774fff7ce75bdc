#include "platform/win32/error.h"

#include <windows.h>

#include <fmt/core.h>

#include "base/text/utf16_win32.h"

namespace tav::platform::win32 {
namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = length > 0 ? text::narrow(std::wstring_view(buffer, length)) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "Unknown error" : message;
}

}  // namespace

std::string error_text(std::uint32_t code) {
  return fmt::format("{} (os error {})", system_message(code), code);
}

Error last_error() { return Error(error_text(::GetLastError())); }

Error com_error(long hresult) {
  return Error(fmt::format("{} (os error {:#010x})", system_message(static_cast<DWORD>(hresult)),
                           static_cast<std::uint32_t>(hresult)));
}

std::string windows_failure_text(long hresult) {
  return fmt::format("{} (0x{:08X})", system_message(static_cast<DWORD>(hresult)),
                     static_cast<std::uint32_t>(hresult));
}

std::string windows_failure_text_of_error(std::uint32_t code) {
  const std::uint32_t hresult = code == 0 ? 0 : (code & 0xFFFFU) | 0x80070000U;
  return windows_failure_text(static_cast<long>(hresult));
}

}  // namespace tav::platform::win32
