// Members of the browser's JSON answers and events, read leniently: a member that is missing or of
// another type counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/input.h"

namespace tav::runner {

// The text of member `key` of `object`, or the empty text.
std::string json_text(const json::Value& object, std::string_view key);

// The text of member `key` when it is one.
std::optional<std::string> json_optional_text(const json::Value& object, std::string_view key);

// Member `key` as a 64-bit float when it is a number of any JSON form.
std::optional<double> json_number(const json::Value& object, std::string_view key);

// Member `key` when it is an integer from 0 to 65535 (an HTTP status).
std::optional<std::uint16_t> json_status(const json::Value& object, std::string_view key);

// The value at `pointer` ("/a/b"), or null when any step is missing.
const json::Value& json_at(const json::Value& value, std::string_view pointer);

}  // namespace tav::runner
