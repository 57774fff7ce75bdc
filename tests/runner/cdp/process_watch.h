// Waiting, with a bound, for processes and directories to go away.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/eventually.h"

namespace tav::runner::testing {

// True once `pid` has ended (gone, or a zombie waiting to be reaped).
inline bool process_ends(pid_t pid) {
  return tav::testing::eventually([pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state_at = line.rfind(')') + 2;
    return state_at < line.size() && (line[state_at] == 'Z' || line[state_at] == 'X');
  });
}

// True once nothing is left at `path`.
inline bool path_goes_away(const std::filesystem::path& path) {
  return tav::testing::eventually([&path] {
    std::error_code error;
    return !std::filesystem::exists(std::filesystem::symlink_status(path, error));
  });
}

}  // namespace tav::runner::testing
