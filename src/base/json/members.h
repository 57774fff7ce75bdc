// Member lookups in a `Value`, for code that reads a few members of a message it does not declare as
// a record (browser events and answers, page-function answers, tables whose keys are checked one
// by one).
//
// Every lookup answers null for what is not there: a value that is not an object, a missing member,
// and, for the typed lookups, a member of another kind. The pointer forms take null as well, so
// lookups chain through members that may be absent: `find_member(find_member(params, "frame"), "id")`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace tav::json {

// The member `name` of `object`, or null.
const Value* find_member(const Value* object, std::string_view name);
inline const Value* find_member(const Value& object, std::string_view name) {
  return find_member(&object, name);
}
// The same, for taking the member's value over.
Value* find_member(Value& object, std::string_view name);

// The member `name` when it holds a string, or null.
const std::string* find_text_member(const Value* object, std::string_view name);
inline const std::string* find_text_member(const Value& object, std::string_view name) {
  return find_text_member(&object, name);
}

// The text of member `name`, or the empty text.
std::string text_or_empty(const Value& object, std::string_view name);

// A copy of the text of member `name` when it is one.
std::optional<std::string> optional_text(const Value& object, std::string_view name);

// Member `name` as a 64-bit float when it is a number of any JSON form.
std::optional<double> number_member(const Value& object, std::string_view name);

// Member `name` when it is an integer from 0 to 65535 (an HTTP status, a port).
std::optional<std::uint16_t> uint16_member(const Value& object, std::string_view name);

// True when member `name` is the boolean true.
bool is_true_member(const Value& object, std::string_view name);

// The value at the JSON pointer `pointer` ("/a/b", member names only), or null when any step is
// missing.
const Value& value_at(const Value& value, std::string_view pointer);

}  // namespace tav::json
