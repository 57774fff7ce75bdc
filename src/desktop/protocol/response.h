// The answer line of the desktop worker protocol, both ends.
//
// The worker answers every request line with one compact JSON object: `id`, then `ok` (the answer
// value, null for operations without one) on success or `err` (a `Failure`) on failure, written in
// that order and followed by a line feed. The answer value itself is a JSON value whose objects
// keep their members sorted by name.
//
// The runner reads a line with `deserialize_response`: one JSON value, white space around it
// allowed; an object (members in any order, others skipped, a repeated `id`, `ok` or `err`
// refused with "duplicate field `…`", "missing field `id`") or an array of `id`, `ok`, `err` (the
// last two may be left off; "invalid length 0, expected struct Response with 3 elements"). Null
// for `ok` or `err` counts as absent. `Failure` reads from an object of `kind` and `message` in
// either order (other members skipped, repeats refused, "unknown variant `x`, expected `fail` or
// `error`") or from a two-value array ("… expected adjacently tagged enum Failure"). Nesting beyond
// the reader's depth limit is refused. Failures end in " at line L column C".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/json/record.h"
#include "base/json/value.h"

namespace tav::desktop::protocol {

// The worker's two kinds of failure, kept apart all the way to the run's result.
enum class FailureKind : std::uint8_t {
  // The desktop or the application is not in the state the request needs.
  Fail,
  // The request cannot be served for another reason.
  Error,
};

struct Failure {
  FailureKind kind = FailureKind::Error;
  // Written for people; passed on unchanged.
  std::string message;

  friend bool operator==(const Failure&, const Failure&) = default;
};

// How a failure is shown: its message alone, whatever its kind.
std::string_view display_text(const Failure& failure);

struct Response {
  // The id of the request answered; 0 for a request line that did not read.
  std::uint64_t id = 0;
  // The answer value on success (JSON null for operations without one).
  std::optional<json::Value> ok;
  std::optional<Failure> err;
};

// The answer to a request line that did not read: id 0 and an "error" failure whose message is
// "unreadable request: " followed by the reading error.
Response unreadable_request_response(std::string_view reading_error);

// Appends the answer's line (without its line feed) to `buffer`.
void serialize_response(const Response& response, std::string& buffer);

// Reads one answer line (without its line end).
Result<Response> deserialize_response(std::string_view line);

}  // namespace tav::desktop::protocol

namespace tav::json {

template <>
struct Enum<desktop::protocol::FailureKind> {
  static constexpr std::string_view name = "FailureKind";
  static constexpr std::string_view names[] = {"fail", "error"};
};

template <>
struct Record<desktop::protocol::Failure> {
  static constexpr std::string_view name = "Failure";
  static constexpr RecordOptions options{.expecting = "adjacently tagged enum Failure"};
  static constexpr auto members = std::tuple{
      required("kind", &desktop::protocol::Failure::kind),
      required("message", &desktop::protocol::Failure::message),
  };
};

template <>
struct Record<desktop::protocol::Response> {
  static constexpr std::string_view name = "Response";
  static constexpr auto members = std::tuple{
      required("id", &desktop::protocol::Response::id),
      optional("ok", &desktop::protocol::Response::ok).omit_if_none(),
      optional("err", &desktop::protocol::Response::err).omit_if_none(),
  };
};

}  // namespace tav::json
