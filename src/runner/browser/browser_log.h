// The log records of the browser housekeeping (the launch and the close themselves log nothing).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tav::runner::browser {

// Info, target "tav_runner::browser": "removed browser profiles left by ended processes" with the
// fields `removed` and `dir`.
void log_stale_profiles_removed(std::size_t removed, const std::filesystem::path& root);

// Trace, target "chromium": one line of the browser's standard error.
void log_browser_stderr_line(std::string_view line);

}  // namespace tav::runner::browser
