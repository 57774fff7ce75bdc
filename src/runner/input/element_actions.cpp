#include "runner/input/element_actions.h"

#include "runner/input/actionability.h"
#include "runner/input/frame_points.h"
#include "runner/input/options.h"

namespace tav::runner {

boost::asio::awaitable<StepResult<std::optional<std::string>>> browser_element_action(
    time::MonotonicInstant /*deadline*/, const Page& /*page*/, RunControl& /*control*/,
    const ScriptSelector& /*selector*/, const ElementAction& /*action*/) {
  co_return StepError::error("browser: element actions are not available yet");
}

}  // namespace tav::runner
