// Writing a file that only its owner may read, replaced whole or not at all.
//
// The agent's state files hold the runner token, and the spool holds results that may carry
// secrets of their runs, so each is written so that:
//   - nobody but the owner can read it: the new content goes into a temporary sibling that is made
//     private (mode 0600, whatever the process's umask) before its first byte is written;
//   - a reader sees either the previous complete file or the new complete file: the sibling is
//     flushed to disk and then renamed over the target, and the directory entry is flushed too.
// The temporary sibling is the target's name with ".tmp" appended. Each write first removes one
// left there by an interrupted write (a link itself, never what it points to), and the leftovers of
// the older "<name>.tmp.<12 hex digits>" naming; then it creates the sibling exclusively (never
// through an existing file or link) and removes it again when a later step fails, so a failed write
// leaves the target as it was and nothing half-written beside it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tav::platform {

// The mode of every file written here: read and write for the owner only.
inline constexpr unsigned kPrivateFileMode = 0600;

// Writes `bytes` as the whole content of `target`, creating the missing folders above it first.
// Fails with the operating system's description of the failing step ("Permission denied (os error
// 13)"); no path is added, callers give their own context.
Result<void> write_private_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace tav::platform
