// Removal of browser profile and run-files directories: right after a browser is released, and later
// by a sweep of the temporary root that removes what ended processes left behind.
//
// Removal never follows a symbolic link: a link found in a tree is removed as a link, and the sweep
// only looks at real directories of a root that is private to this user (see profile.h). Nothing here
// reports a failure to its caller; what cannot be removed now is left for a later sweep.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace tav::runner::browser {

// One attempt at removing the tree at `path`. True when it was removed, or when the removal failed
// and the path is gone anyway; false when something is still there.
bool remove_tree(const std::filesystem::path& path);

// Removes the profile directory, and first the browser's own singleton directory in the system's
// temporary directory when the profile's "SingletonSocket" link points into one (a directory of ours
// whose name holds ".Chrom" and that holds nothing but "Singleton…" entries). True when the profile
// directory is gone.
bool remove_profile_dir(const std::filesystem::path& profile_dir);

// Removes profiles whose lock is free (or that have no lock file and were last modified more than 60
// seconds ago) together with their run-files directory, and run-files directories whose profile is
// gone. Passes repeat every 250 ms while something could not be removed and `wait` has not passed; a
// zero wait makes one pass. Returns the number of removals; logs one info line when it removed any.
std::size_t remove_stale_profiles(const std::filesystem::path& root, std::chrono::milliseconds wait);

// The sweep at the start of a command: `remove_stale_profiles` of the browser temporary root
// (`browser_temp_root`; `local_service` for a runner whose browsers run as LocalService) with a
// 5-second wait, so that what browsers of ended processes left behind goes before a new run adds to
// it. Reports nothing.
void sweep_browser_leftovers(bool local_service);

// The work, on the blocking pool, that removes a released browser's directories: up to 20 attempts,
// 250 ms apart, each removing the profile and, once that is gone, the run-files directory.
void profile_cleanup_thread(std::filesystem::path profile_dir, std::filesystem::path files_dir);

}  // namespace tav::runner::browser
