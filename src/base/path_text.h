// Paths as the agent's texts (UTF-8) and back: the one conversion every path goes through between
// a text (a configuration value, an argument, a message) and the system. On Windows a path is
// UTF-16, and the narrow forms of the standard library and the C runtime use the ANSI code page,
// which cannot hold "C:\Users\Zoë" on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tav {

// The path named by the UTF-8 text `text` (invalid sequences become U+FFFD on Windows; Linux takes
// the bytes as they are).
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 for messages and documents; what is not valid there becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace tav
