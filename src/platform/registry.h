// Reading the Windows registry: the text values that the desktop worker and the service need (the
// App Paths of programs, the Winlogon and Uninstall keys). Linux has no registry: every read fails
// there with "not available on this system" and `app_path_lookup` finds nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tav::platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

// Which view of HKEY_LOCAL_MACHINE a 64-bit program reads: its own or the 32-bit programs'.
enum class RegistryView : std::uint8_t { Native, Bits64, Bits32 };

// The REG_SZ value `value_name` (empty: the key's default value) of `key` under `root`, at most
// 4096 bytes. Fails with the system's text ("The system cannot find the file specified. (os error
// 2)") for a missing key or value, another type, or a longer value.
Result<std::string> read_registry_text(RegistryRoot root, std::string_view key, std::string_view value_name,
                                       RegistryView view = RegistryView::Native);

// The program registered under "App Paths" for `name` ("excel.exe"): the default value of the key
// in HKEY_CURRENT_USER, else HKEY_LOCAL_MACHINE's 64-bit view, else its 32-bit view; trimmed of
// white space and surrounding double quotes. None when no place gives a text.
std::optional<std::string> app_path_lookup(std::string_view name);

}  // namespace tav::platform
