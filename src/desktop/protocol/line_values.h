// The bound on the JSON values of one protocol line, in either direction. Reading a line into a JSON
// value costs some 40 to 250 bytes of memory per value besides the text, so a line of tiny values
// would cost many times its own length: each end counts a line's values, without parsing it, before
// it reads the line.
#pragma once

#include <cstddef>
#include <string_view>

namespace tav::desktop::protocol {

// The JSON values one line may hold: a screenshot's text is one value, a snapshot of a large window
// some hundred thousand.
inline constexpr std::size_t kMaxLineValues = 1000000;

// How many JSON values `line` holds, keys included, counted up to `stop_at` (a bound on the scan,
// not on the line). Linear in the line's length, and holds nothing.
std::size_t line_value_count_at_least(std::string_view line, std::size_t stop_at);

// Whether `line` holds more than `kMaxLineValues` values.
bool line_has_too_many_values(std::string_view line);

}  // namespace tav::desktop::protocol
