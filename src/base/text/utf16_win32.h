// UTF-8 (the agent's texts) and UTF-16 (the Windows API's), for the Windows forms of the kits and
// the Win32 layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav::text {

// None for invalid UTF-8 or a NUL inside.
std::optional<std::wstring> widen(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

}  // namespace tav::text
