/*
 * Logs how a task ended: `finished` and `threw` set `ended_`, and the destructor reports a drop
 * only when neither has run.
 */
#include "base/async/spawn.h"

#include <spdlog/spdlog.h>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/runtime.h"
#include "base/log/output.h"

namespace tav::async::internal {
namespace {

spdlog::logger& tasks_log() {
  static spdlog::logger& log = tav::log::logger("tav_base::async::tasks");
  return log;
}

// A cancelled wait ends its task with "operation aborted": the end the canceller asked for.
bool cancelled(const std::exception_ptr& error) {
  try {
    // Rethrowing is how the stored exception's type is read; `error` must not be null.
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& failure) {
    return failure.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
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
  // Either sign suffices: a cancelled task may throw another error, and an aborted wait may come
  // without the flag.
  if (cancel_requested_ || cancelled(error)) {
    tasks_log().debug("task cancelled task={}", name_);
    return;
  }
  tasks_log().error("task ended with an exception task={} error={}", name_, describe_exception(error));
}

}  // namespace tav::async::internal
