// The worker's two kinds of failure, made from a message.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "desktop/protocol/response.h"

namespace tav::desktop::worker::internal {

// The desktop or the app is not in the state the test expects.
inline protocol::Failure fail(std::string message) {
  return protocol::Failure{protocol::FailureKind::Fail, std::move(message)};
}
// The request cannot be served.
inline protocol::Failure error(std::string message) {
  return protocol::Failure{protocol::FailureKind::Error, std::move(message)};
}

// A library's outcome with its failure as the worker's "error" kind.
template <typename T>
Result<T, protocol::Failure> as_outcome(Result<T> outcome) {
  if (!outcome) return error(outcome.error().text());
  if constexpr (std::is_void_v<T>) {
    return ok();
  } else {
    return std::move(outcome).value();
  }
}

}  // namespace tav::desktop::worker::internal
