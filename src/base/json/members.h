// Member lookups in a `Value`, for code that reads a few members of a message it does not declare as
// a record (browser events, answers, tables whose keys are checked one by one).
//
// Every lookup answers null for what is not there: a value that is not an object, a missing member,
// and, for the typed lookups, a member of another kind. The pointer forms take null as well, so
// lookups chain through members that may be absent: `find_member(find_member(params, "frame"), "id")`.
#pragma once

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

}  // namespace tav::json
