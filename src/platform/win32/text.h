// UTF-8 (the agent's texts) and UTF-16 (the Windows API's) for the Win32 layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav::platform::win32 {

// None for invalid UTF-8 or a NUL inside.
std::optional<std::wstring> widen(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

}  // namespace tav::platform::win32
