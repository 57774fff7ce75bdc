#include <string_view>

#include <spdlog/logger.h>

#include "base/async/sleep.h"
#include "base/log/output.h"

namespace tav::async::internal {

void note_pause(std::string_view kind, std::chrono::nanoseconds pause, const std::source_location& where) {
  static spdlog::logger& log = tav::log::logger("tav_base::async::sleep");
  if (!log.should_log(spdlog::level::debug)) return;
  // The path from the source tree's top folder on, so that lines read the same in every checkout.
  std::string_view file = where.file_name();
  std::size_t top = std::string_view::npos;
  for (const std::string_view folder : {"/src/", "/tests/", "/bench/"}) {
    const auto found = file.rfind(folder);
    if (found != std::string_view::npos && (top == std::string_view::npos || found > top)) top = found;
  }
  if (top != std::string_view::npos) file.remove_prefix(top + 1);
  log.debug("{} ms={:.1f} at={}:{}", kind, std::chrono::duration<double, std::milli>(pause).count(), file,
            where.line());
}

}  // namespace tav::async::internal
