// The browser's profile and run-files directories: where they live, the lock that marks a profile as
// in use and the "Local State" seed. (Their removal, with retries, is profile_cleanup.h's.)
//
// Several runner processes may share the temporary root, and one may end without cleaning up; the
// lock file "tavolin.lock" in each profile, held for the life of the browser, tells the sweep which
// profiles are still in use. The root is a directory of this user's own under the system's temporary
// directory, created with mode 0700: the sweep removes trees there, and in a directory that other
// users can write to they could plant entries that make it remove something else.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/fd.h"

namespace tav::runner::browser {

inline constexpr char kProfilePrefix[] = "tavolin-chromium-";
inline constexpr char kRunFilesPrefix[] = "tavolin-files-";
inline constexpr char kProfileLockName[] = "tavolin.lock";

// The temporary root: "tavolin-browser-<uid>" in the system's temporary directory ($TMPDIR or /tmp).
// The browser runs under the runner's own account on this system, so `local_service` selects the same
// root. On Windows "tavolin-browser" in this account's temporary folder, or with `local_service` in
// the LocalService profile's (`platform::local_service_temp_dir`).
std::filesystem::path browser_temp_root(bool local_service);

// Makes `root` (mode 0700) when missing and checks that it is a directory, not a link, owned by this
// user and closed to everyone else; fails with "<root>: ..." otherwise.
Result<void> ensure_private_dir(const std::filesystem::path& root);

// Opens (never truncating) "tavolin.lock" in `profile_dir` and locks it exclusively without waiting; a
// lock file that it makes appears under that name already locked, so no sweep can take it for an
// ended owner's. Fails with "locking <dir>: ..." when the lock is held elsewhere or cannot be taken, or with
// the open's own error. Closing the returned descriptor releases the lock.
Result<UniqueFd> write_profile_lock(const std::filesystem::path& profile_dir);

// Writes "Local State" in `profile_dir` so that the browser starts without asking about the password
// store: {"password_manager":{"os_password_blank":true,"os_password_last_changed":"<µs since 1601>"}}.
Result<void> write_local_state(const std::filesystem::path& profile_dir);

}  // namespace tav::runner::browser
