// The profile's "Local State", the same on every system.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/core.h>

#include "runner/browser/internal/profile_file.h"
#include "runner/browser/profile.h"

namespace tav::runner::browser {
namespace {

// Microseconds from 1601-01-01 (the browser's time base) to 1970-01-01.
constexpr std::int64_t kUnixEpochInWindowsMicros = 11'644'473'600'000'000;

}  // namespace

Result<void> write_local_state(const std::filesystem::path& profile_dir) {
  const auto since_unix = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::int64_t micros = kUnixEpochInWindowsMicros + std::max<std::int64_t>(since_unix.count(), 0);
  const auto document = fmt::format(
      R"({{"password_manager":{{"os_password_blank":true,"os_password_last_changed":"{}"}}}})", micros);
  return internal::write_whole_file(profile_dir / "Local State", document);
}

}  // namespace tav::runner::browser
