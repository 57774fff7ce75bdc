// The typed value of a parameter given as text (the local test command's --param option).
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json/input.h"
#include "spec/objects/param.h"

namespace tav::spec {

// The JSON value `text` stands for under the parameter's type, checked with `check_param_type`:
//   string, duration  the text exactly as given
//   integer           the trimmed text as a signed 64-bit decimal ("+" or "-" allowed)
//   number            the trimmed text as a finite 64-bit float (sign, fraction, exponent)
//   boolean           the trimmed text "true" or "false"
//   list              the trimmed text read as a JSON array when it begins with "[", otherwise the
//                     text split at commas into trimmed, non-empty string elements
//   table, secret     refused: "a table parameter cannot come from a label"
// Failures: "<text> is not an integer", "<text> is not a number", "<text> is not true or false",
// "<text> is not a valid JSON array" (the text as given, quoted), or the type check's message.
Result<json::Value> param_value_from_text(const Param& param, std::string_view text);

}  // namespace tav::spec
