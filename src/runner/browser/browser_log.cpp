#include "runner/browser/browser_log.h"

#include "base/log/output.h"
#include "base/path_text.h"

namespace tav::runner::browser {

void log_stale_profiles_removed(std::size_t removed, const std::filesystem::path& root) {
  static spdlog::logger& log = tav::log::logger("tav_runner::browser");
  log.info("removed browser profiles left by ended processes removed={} dir={}", removed, path_to_utf8(root));
}

// Chromium's own lines carry their own target, so that `chromium=trace` turns them on alone.
void log_browser_stderr_line(std::string_view line) {
  static spdlog::logger& log = tav::log::logger("chromium");
  log.trace("{}", line);
}

}  // namespace tav::runner::browser
