// How the checkpoint tests write a checkpoint's outcome, so that one expectation holds both the kind
// and the text.
#pragma once

#include <optional>
#include <string>

#include "base/json/value.h"
#include "runner/api/step_error.h"

namespace tav::runner::testing {

// "not a checkpoint", "ok <compact json>", "fail: <message>", "error: <message>" or "stopped".
inline std::string checkpoint_outcome(const std::optional<api::StepResult<json::Value>>& result) {
  if (!result) return "not a checkpoint";
  if (result->has_value()) return "ok " + json::write_compact(result->value());
  switch (result->error().kind()) {
    case api::StepError::Kind::Fail:
      return "fail: " + result->error().message();
    case api::StepError::Kind::Error:
      return "error: " + result->error().message();
    case api::StepError::Kind::Stopped:
      return "stopped";
  }
  return "unknown outcome";
}

}  // namespace tav::runner::testing
