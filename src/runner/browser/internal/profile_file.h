// Writing one file of a profile, which each system's form of the profile places does its own way
// (never through a link, private to this account).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tav::runner::browser::internal {

// Creates or replaces `path` with `contents`.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace tav::runner::browser::internal
