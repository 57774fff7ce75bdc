/*
 * Builds the error side of reading JSON: where a failure happened, what was found there and how
 * both are printed. `fail_invalid_type` describes the next value and passes the message to `fail`,
 * which hands only the first failure to `record_failure`. When `hides_values()` is set, scalars
 * are described by type alone, so their contents stay out of messages.
 */
#include "base/json/input.h"

#include <fmt/core.h>

#include "base/json/messages.h"
#include "base/json/value.h"

namespace tav::json {

// A dot goes before a name unless it comes first, and never before an index: "items", 2, "id"
// print as `items[2].id` if `shown_name` leaves the names unchanged.
std::string ReadPath::to_string() const {
  if (segments_.empty()) return ".";
  std::string out;
  for (const PathSegment& segment : segments_) {
    if (const auto* index = std::get_if<std::size_t>(&segment)) {
      out += fmt::format("[{}]", *index);
      continue;
    }
    if (!out.empty()) out += '.';
    out += shown_name(std::get<std::string>(segment));
  }
  return out;
}

std::string ReadError::text() const {
  std::string printed = path.to_string();
  // A failure at the root has no path worth showing, so the message stands alone.
  if (printed == ".") return message;
  return printed + ": " + message;
}

bool Input::fail(std::string message, std::span<const PathSegment> extra) {
  // A later failure must not replace the first. The result is false either way, so callers can
  // write `return fail(...)`.
  if (failed_) return false;
  failed_ = true;
  record_failure(std::move(message), extra);
  return false;
}

std::string Input::describe_found(const Number& number) const {
  switch (number.type) {
    case Number::Type::UnsignedInteger:
      return hides_values() ? "integer" : describe_unsigned(number.unsigned_value);
    case Number::Type::NegativeInteger:
      return hides_values() ? "integer" : describe_signed(number.negative_value);
    case Number::Type::Floating:
      return hides_values() ? "floating point" : describe_float(number.floating_value);
  }
  return {};
}

std::string Input::describe_found(const Value& value) const {
  if (!hides_values()) return describe(value);
  if (value.is_number_float()) return "floating point";
  // Floats have already returned above, so the remaining numbers are integers.
  if (value.is_number()) return "integer";
  if (value.is_boolean()) return "boolean";
  if (value.is_string()) return "string";
  if (value.is_array()) return describe_sequence();
  if (value.is_object()) return describe_map();
  return describe_null();
}

// Scalars are taken from the input to be described. If `peek` or a take fails, this returns false
// without adding an invalid-type message of its own.
bool Input::fail_invalid_type(std::string_view expected) {
  Kind kind;
  if (!peek(kind)) return false;
  std::string found;
  switch (kind) {
    case Kind::Null:
      if (!take_null()) return false;
      found = describe_null();
      break;
    case Kind::Boolean: {
      bool value;
      if (!take_bool(value)) return false;
      found = hides_values() ? "boolean" : describe_bool(value);
      break;
    }
    case Kind::Number: {
      Number number;
      if (!take_number(number)) return false;
      found = describe_found(number);
      break;
    }
    case Kind::String: {
      std::string_view value;
      if (!take_string(value)) return false;
      found = hides_values() ? "string" : describe_string(value);
      break;
    }
    // Containers are described without reading them: their contents do not matter.
    case Kind::Array:
      found = describe_sequence();
      break;
    case Kind::Object:
      found = describe_map();
      break;
  }
  return fail(invalid_type(found, expected));
}

// Copies each name into a string of its own, so the returned path does not depend on the storage
// behind `path_`. The `extra` segments follow as the innermost part.
ReadPath Input::current_path(std::span<const PathSegment> extra) const {
  std::vector<PathSegment> segments;
  segments.reserve(path_.size() + extra.size());
  for (const Segment& segment : path_) {
    if (segment.is_name) {
      segments.emplace_back(std::string(segment.name));
    } else {
      segments.emplace_back(segment.index);
    }
  }
  segments.insert(segments.end(), extra.begin(), extra.end());
  return ReadPath(std::move(segments));
}

}  // namespace tav::json
