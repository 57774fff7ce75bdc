#include "desktop/client/worker_error.h"

#include <fmt/format.h>

namespace tav::desktop::client {

std::string WorkerError::text() const { return format_worker_error(*this); }

std::string format_worker_error(const WorkerError& error) {
  if (const protocol::Failure* failure = error.worker_failure())
    return std::string(protocol::display_text(*failure));
  return fmt::format("desktop worker: {}", std::get<std::string>(error.cause_));
}

}  // namespace tav::desktop::client
