#include "base/json/input.h"

#include <fmt/core.h>

#include "base/json/messages.h"

namespace tav::json {

std::string ReadPath::to_string() const {
  if (segments_.empty()) return ".";
  std::string out;
  for (const PathSegment& segment : segments_) {
    if (const auto* index = std::get_if<std::size_t>(&segment)) {
      out += fmt::format("[{}]", *index);
      continue;
    }
    if (!out.empty()) out += '.';
    out += std::get<std::string>(segment);
  }
  return out;
}

std::string ReadError::text() const {
  std::string printed = path.to_string();
  if (printed == ".") return message;
  return printed + ": " + message;
}

bool Input::fail(std::string message, std::span<const PathSegment> extra) {
  if (failed_) return false;
  failed_ = true;
  record_failure(std::move(message), extra);
  return false;
}

bool Input::fail_invalid_type(std::string_view expected) {
  Kind kind;
  if (!peek(kind)) return false;
  std::string found;
  switch (kind) {
    case Kind::null:
      if (!take_null()) return false;
      found = describe_null();
      break;
    case Kind::boolean: {
      bool value;
      if (!take_bool(value)) return false;
      found = describe_bool(value);
      break;
    }
    case Kind::number: {
      Number number;
      if (!take_number(number)) return false;
      switch (number.type) {
        case Number::Type::unsigned_integer:
          found = describe_unsigned(number.unsigned_value);
          break;
        case Number::Type::negative_integer:
          found = describe_signed(number.negative_value);
          break;
        case Number::Type::floating:
          found = describe_float(number.floating_value);
          break;
      }
      break;
    }
    case Kind::string: {
      std::string_view value;
      if (!take_string(value)) return false;
      found = describe_string(value);
      break;
    }
    // Containers are described without reading them: their contents do not matter.
    case Kind::array:
      found = describe_sequence();
      break;
    case Kind::object:
      found = describe_map();
      break;
  }
  return fail(invalid_type(found, expected));
}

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
