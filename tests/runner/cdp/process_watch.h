// Waiting, with a bound, for processes and directories to go away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tav::runner::testing {

// True once `pid` has ended (gone, or a zombie waiting to be reaped), polling for up to 20 s.
inline bool process_ends(pid_t pid) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state_at = line.rfind(')') + 2;
    if (state_at < line.size() && (line[state_at] == 'Z' || line[state_at] == 'X')) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// True once nothing is left at `path`, polling for up to 20 s.
inline bool path_goes_away(const std::filesystem::path& path) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace tav::runner::testing
