// Text and value rules that several kinds' rules share: white space, printable names, identifiers,
// time zones and the values that parameters may take.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/json/value.h"

namespace tav::spec {

// Whether `text` holds a Unicode White_Space character anywhere.
bool has_white_space(std::string_view text);

// Something left after trimming white space at both ends, at most `max_chars` characters (scalar
// values) in all, and no control character anywhere: a name or context shown to people.
bool is_printable_text(std::string_view text, std::size_t max_chars);

// 1 to 63 bytes: an ASCII letter, "_" or "$", then ASCII letters, digits, "_" or "$" (what a
// script can name: a parameter key, a matrix key).
bool is_script_identifier(std::string_view text);

// A string, a number or a boolean, or a list of them (an empty list too): what a parameter of a
// suite's matrix, exclusions or cases may hold.
bool is_param_value(const json::Value& value);

}  // namespace tav::spec
