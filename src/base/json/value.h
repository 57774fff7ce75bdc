// The in-memory JSON value and its text.
//
// `Value` is nlohmann's JSON value, but its text is only ever read by `parse` and written by
// `write_compact`/`write_pretty` (never nlohmann's own parser or dump()): `parse` is the strict
// reader of "base/json/input.h" and the writers print serde_json's text. This header pulls in all
// of nlohmann; headers that only declare records need "base/json/record.h" alone, and the files
// that turn records into values (`to_value`) or hold `Value` members include this one.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/input.h"
#include "base/json/nlohmann.h"
#include "base/json/output.h"
#include "base/json/record.h"

namespace tav::json {

// One JSON document: a value with nothing but white space around it. A member given twice in an
// object keeps its last value; arrays and objects nest at most `kMaxDepth` levels. Failures read
// "<what> at line L column C".
Result<Value> parse(std::string_view text);

// The text of `value` with no white space; objects' members in ascending byte order.
std::string write_compact(const Value& value);

// The pretty text of `value` (two-space indent, "[]" and "{}" when empty).
std::string write_pretty(const Value& value, FinalNewline final_newline = FinalNewline::No);

// Equality in which numbers compare by kind and value: an integer never equals a float (`1` is not
// `1.0`), integers compare by value whether held signed or unsigned, floats by `==`.
bool strictly_equal(const Value& left, const Value& right);

// The JSON value of `value` (a record, a list, …): objects keep their members in ascending byte
// order, whatever order a record declares; a non-negative integer is held unsigned whatever its C++
// type; a NaN or infinite double becomes null.
template <typename T>
Value to_value(const T& value) {
  Value result;
  detail::write_to_value(&detail::write_erased<T>, &value, result);
  return result;
}

// How messages describe `value`: null, ``boolean `true` ``, ``integer `5` ``,
// ``floating point `2.0` ``, `string "x"` (quoted form), `sequence`, `map`.
std::string describe(const Value& value);

}  // namespace tav::json
