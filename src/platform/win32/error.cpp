#include "platform/win32/error.h"

#include <oleauto.h>
#include <windows.h>

#include <fmt/core.h>

#include "base/text/utf16_win32.h"

namespace tav::platform::win32 {
namespace {

std::string trimmed(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

std::string message_or_empty(DWORD code);

std::string system_message(DWORD code) {
  std::string message = message_or_empty(code);
  return message.empty() ? "Unknown error" : message;
}

// The system's message for `code`, empty when it has none.
std::string message_or_empty(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = length > 0 ? text::narrow(std::wstring_view(buffer, length)) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  return trimmed(std::move(message));
}

std::string take_bstr(BSTR text) {
  if (text == nullptr) return {};
  std::string narrowed = text::narrow(std::wstring_view(text, ::SysStringLen(text)));
  ::SysFreeString(text);
  return narrowed;
}

// IRestrictedErrorInfo (restrictederrorinfo.h), which the mingw-w64 headers do not declare.
struct RestrictedErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error,
                                                    BSTR* restricted_description, BSTR* capability_sid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};

// The description that a failing call left on the thread: the restricted error information of the
// Windows Runtime when there is any, else the COM error information. Reading it takes it off the
// thread, as every reader of that information does.
std::string thread_error_description() {
  using GetRestricted = HRESULT(WINAPI*)(RestrictedErrorInfo**);
  if (HMODULE combase = ::GetModuleHandleW(L"combase.dll"); combase != nullptr) {
    const auto get = reinterpret_cast<GetRestricted>(
        reinterpret_cast<void (*)()>(::GetProcAddress(combase, "GetRestrictedErrorInfo")));
    RestrictedErrorInfo* restricted = nullptr;
    if (get != nullptr && get(&restricted) == S_OK && restricted != nullptr) {
      BSTR description = nullptr;
      BSTR restricted_description = nullptr;
      BSTR capability = nullptr;
      HRESULT code = S_OK;
      std::string found;
      if (SUCCEEDED(restricted->GetErrorDetails(&description, &code, &restricted_description, &capability))) {
        found = trimmed(take_bstr(restricted_description));
        std::string plain = trimmed(take_bstr(description));
        if (found.empty()) found = std::move(plain);
        ::SysFreeString(capability);
      }
      restricted->Release();
      if (!found.empty()) return found;
    }
  }
  IErrorInfo* info = nullptr;
  std::string found;
  if (::GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description))) found = trimmed(take_bstr(description));
    info->Release();
  }
  return found;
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
  std::string description = thread_error_description();
  if (description.empty()) description = message_or_empty(static_cast<DWORD>(hresult));
  const auto code = static_cast<std::uint32_t>(hresult);
  if (description.empty()) return fmt::format("0x{:08X}", code);
  return fmt::format("{} (0x{:08X})", description, code);
}

std::string windows_failure_text_of_error(std::uint32_t code) {
  const std::uint32_t hresult = code == 0 ? 0 : (code & 0xFFFFU) | 0x80070000U;
  return windows_failure_text(static_cast<long>(hresult));
}

}  // namespace tav::platform::win32
