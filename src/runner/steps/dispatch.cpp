#include "runner/steps/dispatch.h"

#include <string>

namespace tav::runner {

boost::asio::awaitable<StepResult<json::Value>> dispatch_step(RunState&, std::string_view op, const json::Value&) {
  co_return StepError::error("app." + std::string(op) + " is not available in this build");
}

}  // namespace tav::runner
