/*
 * Writes the timeline marks to one named logger, looked up on first use and kept; the query and
 * the mark both test its level, so an unguarded mark formats nothing while debug is off.
 */
#include "runner/cdp/timeline.h"

#include <spdlog/logger.h>

#include "base/log/output.h"

namespace tav::runner::cdp {
namespace {

spdlog::logger& timeline_log() {
  static spdlog::logger& log = tav::log::logger("tav_runner::timeline");
  return log;
}

}  // namespace

bool timeline_enabled() { return timeline_log().should_log(spdlog::level::debug); }

void timeline_mark(std::string_view phase, std::string_view edge, std::string_view detail) {
  auto& log = timeline_log();
  if (!log.should_log(spdlog::level::debug)) return;
  if (detail.empty()) {
    log.debug("{} {}", phase, edge);
  } else {
    log.debug("{} {} {}", phase, edge, detail);
  }
}

}  // namespace tav::runner::cdp
