#include "base/async/runtime.h"

#ifdef TAV_ASYNC_WITHOUT_LOG
#include <cstdio>
#else
#include <spdlog/spdlog.h>

#include "base/log/output.h"
#endif

namespace tav::async::internal {

void report_escaped_exception(std::string_view where, const std::exception_ptr& error) {
#ifdef TAV_ASYNC_WITHOUT_LOG
  // The Windows layer's own build has no log kit: standard error is where such a program reports.
  const std::string line =
      std::string(where) + " ended with an exception: " + describe_exception(error) + "\n";
  std::fputs(line.c_str(), stderr);
#else
  static spdlog::logger& log = tav::log::logger("tav_base::async::tasks");
  log.error("{} ended with an exception: {}", where, describe_exception(error));
#endif
}

}  // namespace tav::async::internal
