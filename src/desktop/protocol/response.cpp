/*
 * Builds, writes and reads the worker's answer lines; both JSON directions follow the one member
 * list declared in the header, so they cannot drift apart.
 */
#include "desktop/protocol/response.h"

#include <fmt/core.h>

namespace tav::desktop::protocol {

// The view points into `failure.message`, so it must not outlive the failure.
std::string_view display_text(const Failure& failure) { return failure.message; }

Response unreadable_request_response(std::string_view reading_error) {
  return Response{
      .id = 0,
      .ok = std::nullopt,
      .err = Failure{FailureKind::Error, fmt::format("unreadable request: {}", reading_error)},
  };
}

void serialize_response(const Response& response, std::string& buffer) {
  buffer += json::write_compact(response);
}

Result<Response> deserialize_response(std::string_view line) { return json::read_text<Response>(line); }

}  // namespace tav::desktop::protocol
