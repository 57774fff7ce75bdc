#include "agent/config/state_files.h"

#include <system_error>

#include "agent/config/file_read.h"
#include "base/path_text.h"
#include "platform/private_file.h"

namespace tav::agent::config {
namespace {

constexpr std::string_view kStateFileName = "state.json";
constexpr std::string_view kAppliedFileName = "config.json";

template <typename T>
Result<std::optional<T>> read_record_file(const std::filesystem::path& path) {
  auto content = read_whole_file(path, kMaxStateFileBytes, IfMissing::Absent);
  if (!content) return content.error().with_context(path_to_utf8(path));
  if (!content.value()) return std::optional<T>();
  auto record = json::read_text<T>(*content.value());
  if (!record) return record.error().with_context(path_to_utf8(path));
  return std::optional<T>(std::move(record).value());
}

}  // namespace

Result<std::optional<State>> read_state_file(const std::filesystem::path& state_dir) {
  return read_record_file<State>(state_dir / kStateFileName);
}

Result<void> write_state_file(const std::filesystem::path& state_dir, const State& state) {
  return platform::write_private_file(state_dir / kStateFileName, json::write_pretty(state));
}

Result<std::optional<Applied>> read_applied_config(const std::filesystem::path& state_dir) {
  return read_record_file<Applied>(state_dir / kAppliedFileName);
}

Result<void> write_applied_config(const std::filesystem::path& state_dir,
                                  const std::optional<Applied>& applied) {
  const std::filesystem::path path = state_dir / kAppliedFileName;
  if (!applied) {
    // Whatever keeps the file from going (absent, locked, no access) leaves nothing to do here.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return ok();
  }
  Applied stored = *applied;
  stored.config.secrets.clear();
  return platform::write_private_file(path, json::write_pretty(stored));
}

}  // namespace tav::agent::config
