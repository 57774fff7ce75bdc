// Reading a whole configuration or state file, within a size limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tav::agent::config {

// What a missing file means to the caller.
enum class IfMissing { Fail, Absent };

// The whole content of `path`; none when the file does not exist and `if_missing` is `absent`.
// Fails with the operating system's text ("No such file or directory (os error 2)"), with "file
// is larger than <max_bytes> bytes", with the system's text for a folder ("Is a directory (os error
// 21)"), or with `kNotRegularFileText` for what is no other regular file (a FIFO, a device), which
// is refused at once instead of waited on; no path is added.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                   IfMissing if_missing);

// The text of a refusal to read what is no regular file.
inline constexpr std::string_view kNotRegularFileText =
    "not a regular file (a FIFO or a device cannot be read as one)";

// The text of a failure to read content that is not UTF-8.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

}  // namespace tav::agent::config
