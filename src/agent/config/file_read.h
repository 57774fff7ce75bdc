// Reading a whole configuration or state file, within a size limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace tav::agent {

// What a missing file means to the caller.
enum class IfMissing { Fail, Absent };

// The whole content of `path`; none when the file does not exist and `if_missing` is `absent`.
// Fails with the operating system's text ("No such file or directory (os error 2)"), or with "file
// is larger than <max_bytes> bytes"; no path is added.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                   IfMissing if_missing);

// The text of a failure to read content that is not UTF-8.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

}  // namespace tav::agent
