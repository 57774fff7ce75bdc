// The uninstall entries of HKEY_LOCAL_MACHINE in the 64-bit and the 32-bit registry view.
#include <windows.h>

#include <string>

#include "base/text/unicode.h"
#include "platform/uninstall_registry.h"
#include "platform/wide_text.h"

namespace tav::platform {
namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The longest string value read, in bytes with its terminating NUL.
constexpr DWORD kMaxUninstallValueBytes = 2048;
// The name buffer of an enumerated subkey, in UTF-16 units.
constexpr DWORD kMaxKeyName = 260;

std::wstring uninstall_wide(const std::string& text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

class Win32UninstallRegistry final : public UninstallRegistry {
 public:
  std::optional<UninstallKey> open(RegistryView view) override {
    const REGSAM access = KEY_READ | (view == RegistryView::Bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, access, &key) != ERROR_SUCCESS)
      return std::nullopt;
    return UninstallKey{reinterpret_cast<std::uint64_t>(key)};
  }

  std::optional<std::string> subkey(UninstallKey key, std::uint32_t index) override {
    wchar_t name[kMaxKeyName];
    DWORD length = kMaxKeyName;
    if (RegEnumKeyExW(handle(key), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), length));
  }

  std::string text(UninstallKey key, const std::string& subkey, const std::string& value) override {
    const std::wstring sub = uninstall_wide(subkey);
    const std::wstring name = uninstall_wide(value);
    wchar_t buffer[kMaxUninstallValueBytes / sizeof(wchar_t)];
    DWORD size = kMaxUninstallValueBytes;
    // REG_SZ, and REG_EXPAND_SZ with its references expanded: asking for REG_EXPAND_SZ as such is
    // allowed only without the expansion (RRF_NOEXPAND), and fails with ERROR_INVALID_PARAMETER.
    if (RegGetValueW(handle(key), sub.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
      return {};
    }
    std::u16string_view units(reinterpret_cast<const char16_t*>(buffer), size / sizeof(wchar_t));
    while (!units.empty() && units.back() == u'\0') units.remove_suffix(1);
    return std::string(text::trim_white_space(utf16_to_utf8(units)));
  }

  std::optional<std::uint32_t> number(UninstallKey key, const std::string& subkey,
                                      const std::string& value) override {
    const std::wstring sub = uninstall_wide(subkey);
    const std::wstring name = uninstall_wide(value);
    DWORD number = 0;
    DWORD size = sizeof(number);
    if (RegGetValueW(handle(key), sub.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &number, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return number;
  }

  void close(UninstallKey key) override { RegCloseKey(handle(key)); }

 private:
  static HKEY handle(UninstallKey key) { return reinterpret_cast<HKEY>(key.handle); }
};

}  // namespace

std::shared_ptr<UninstallRegistry> system_uninstall_registry() {
  return std::make_shared<Win32UninstallRegistry>();
}

}  // namespace tav::platform
