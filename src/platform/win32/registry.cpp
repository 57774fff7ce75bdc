#include "platform/registry.h"

#include <windows.h>

#include "base/text/unicode.h"
#include "base/text/utf16_win32.h"
#include "platform/win32/error.h"

namespace tav::platform {
namespace {

constexpr DWORD kMaxValueBytes = 4096;

}  // namespace

Result<std::string> read_registry_text(RegistryRoot root, std::string_view key, std::string_view value_name,
                                       RegistryView view) {
  const auto wide_key = text::widen(key);
  const auto wide_value = text::widen(value_name);
  if (!wide_key || !wide_value) return Error(win32::error_text(ERROR_INVALID_PARAMETER));
  const HKEY hive = root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  // REG_SZ only: asking for REG_EXPAND_SZ as well needs RRF_NOEXPAND, or the call fails with
  // ERROR_INVALID_PARAMETER for every value. A REG_EXPAND_SZ value is then refused as another type.
  DWORD flags = RRF_RT_REG_SZ;
  if (view == RegistryView::Bits64) flags |= RRF_SUBKEY_WOW6464KEY;
  if (view == RegistryView::Bits32) flags |= RRF_SUBKEY_WOW6432KEY;
  std::wstring buffer(kMaxValueBytes / sizeof(wchar_t), L'\0');
  DWORD size = kMaxValueBytes;
  const LSTATUS status =
      ::RegGetValueW(hive, wide_key->c_str(), wide_value->empty() ? nullptr : wide_value->c_str(), flags,
                     nullptr, buffer.data(), &size);
  if (status != ERROR_SUCCESS) return Error(win32::error_text(static_cast<std::uint32_t>(status)));
  // The size counts the terminating NUL, which RegGetValueW guarantees.
  std::size_t units = size / sizeof(wchar_t);
  while (units > 0 && buffer[units - 1] == L'\0') --units;
  return text::narrow(std::wstring_view(buffer.data(), units));
}

std::optional<std::string> app_path_lookup(std::string_view name) {
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::string(name);
  const std::pair<RegistryRoot, RegistryView> places[] = {{RegistryRoot::CurrentUser, RegistryView::Native},
                                                          {RegistryRoot::LocalMachine, RegistryView::Bits64},
                                                          {RegistryRoot::LocalMachine, RegistryView::Bits32}};
  for (const auto& [root, view] : places) {
    const auto value = read_registry_text(root, key, "", view);
    if (!value) continue;
    std::string_view text = text::trim_white_space(value.value());
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace tav::platform
