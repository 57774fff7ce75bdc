#include "runner/browser/browser_log.h"

#include <spdlog/spdlog.h>

namespace tav::runner {

void log_stale_profiles_removed(std::size_t removed, const std::filesystem::path& root) {
  spdlog::info("removed browser profiles left by ended processes removed={} dir={}", removed, root.string());
}

void log_browser_stderr_line(std::string_view line) { spdlog::trace("{}", line); }

}  // namespace tav::runner
