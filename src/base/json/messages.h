// The texts of reading failures, in the wording every reader of the system shares (serde's), so
// that custom value forms and hand-written readers say the same as the record kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tav::json {

// Descriptions of a value found where something else was expected.
std::string describe_null();                    // null
std::string describe_bool(bool value);          // boolean `true`
std::string describe_unsigned(std::uint64_t);   // integer `5`
std::string describe_signed(std::int64_t);      // integer `-1`
std::string describe_float(double value);       // floating point `2.0`
std::string describe_string(std::string_view);  // string "a\"b" (the quoted form)
std::string describe_sequence();                // sequence
std::string describe_map();                     // map

// Names listed as alternatives: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// "invalid type: <found>, expected <expected>"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length <length>, expected <expected>"
std::string invalid_length(std::size_t length, std::string_view expected);
// The most characters of a name from the input that a message shows.
inline constexpr std::size_t kShownNameChars = 1000;

// A name from the input (a member name, a variant, a key of a path) as a message shows it: with the
// escapes of `text::quoted`, without its quotes, so that a line feed or an escape sequence sent by a
// peer can neither forge a log line nor reach a terminal, and cut after `kShownNameChars`
// characters with "…". A plain name shows as written.
std::string shown_name(std::string_view name);

// "missing field `<name>`"
std::string missing_field(std::string_view name);
// "duplicate field `<shown_name(name)>`"
std::string duplicate_field(std::string_view name);
// "unknown field `<shown_name(name)>`, expected <one_of(names)>" ("…, there are no fields" without
// names).
std::string unknown_field(std::string_view name, std::span<const std::string_view> names);
// "unknown variant `<shown_name(name)>`, expected <one_of(names)>" ("…, there are no variants"
// without names).
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

}  // namespace tav::json
