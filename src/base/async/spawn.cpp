#include "base/async/spawn.h"

#include <spdlog/spdlog.h>

#include "base/async/runtime.h"
#include "base/log/output.h"

namespace tav::async::internal {
namespace {

spdlog::logger& tasks_log() {
  static spdlog::logger& log = tav::log::logger("tav_base::async::tasks");
  return log;
}

}  // namespace

TaskEnd::~TaskEnd() {
  if (!ended_) tasks_log().debug("task dropped unfinished task={}", name_);
}

void TaskEnd::finished() {
  ended_ = true;
  tasks_log().debug("task finished task={}", name_);
}

void TaskEnd::threw(const std::exception_ptr& error) {
  ended_ = true;
  tasks_log().error("task ended with an exception task={} error={}", name_, describe_exception(error));
}

}  // namespace tav::async::internal
