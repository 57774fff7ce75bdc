// The worker's two kinds of failure, made from a message.
#pragma once

#include <string>
#include <utility>

#include "desktop/protocol/response.h"

namespace tav::desktop::internal {

// The desktop or the app is not in the state the test expects.
inline Failure fail(std::string message) { return Failure{FailureKind::Fail, std::move(message)}; }
// The request cannot be served.
inline Failure error(std::string message) { return Failure{FailureKind::Error, std::move(message)}; }

}  // namespace tav::desktop::internal
