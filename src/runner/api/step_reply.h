// The answer to one step of an exploration session: how the step ended, where the surface stands
// after it, a text snapshot and, when asked for, a screenshot. Only ever written, as a JSON value
// whose members come out in ascending order of their names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/input.h"
#include "runner/api/run_result.h"

namespace tav::runner::api {

struct StepReply {
  RunOutcome result = RunOutcome::Passed;
  std::optional<std::string> message;
  std::optional<std::uint32_t> line;
  std::optional<std::string> output;
  std::string url;
  std::string title;
  // The application on the desktop; none for a browser page.
  std::optional<std::string> app;
  std::string snapshot;
  // Base64 (standard alphabet, padded).
  std::optional<std::string> screenshot;

  friend bool operator==(const StepReply&, const StepReply&) = default;
};

// One member per field, named as the field; `app` is left out when absent, every other absent
// member is null; `url` and `title` may be "".
json::Value step_reply_to_value(const StepReply& reply);

}  // namespace tav::runner::api
