// Whether a JSON value fits a parameter declaration: its type and, where they apply, its allowed
// values. Test and template rules report these messages inside their own findings.
#pragma once

#include <optional>
#include <string>

#include "base/json/value.h"
#include "spec/objects/param.h"

namespace tav::spec {

// A string, a number or a boolean: what a list parameter, a Monitor's or Suite's parameter value and
// an Environment value may hold.
bool is_scalar_value(const json::Value& value);

// Nothing when `value` has the parameter's type (an integer for "integer": 3.0 is not one; a
// duration text for "duration"; a table without "secretRef" for "table"; a table whose "secretRef"
// is a text for "secret") and, with `values` given, is one of them (texts and durations compared as
// written; every element of a list). Otherwise "expected a <type>", "<value> is not one of <values>"
// (the value quoted, the values joined with ", ") or "expected a string element from <values>".
std::optional<std::string> check_param_type(const Param& param, const json::Value& value);

// `check_param_type`, and for a list every element a string, number or boolean ("list elements must
// be strings, numbers or booleans").
std::optional<std::string> check_param_value(const Param& param, const json::Value& value);

}  // namespace tav::spec
