/*
 * Finds single members of a JSON object and hands them out as pointers, copies or converted
 * numbers. The pointer form of `find_member` does the lookup itself, and the other functions go
 * through it, directly or by way of `find_text_member`. The typed ones test the kind before they
 * read, so a member of another kind gives an empty result and not nlohmann's type exception.
 * Returned pointers and references point into the value that was passed in, so they last only as
 * long as that member does.
 */
#include "base/json/members.h"

#include <limits>
#include <utility>

namespace tav::json {

const Value* find_member(const Value* object, std::string_view name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto found = object->find(name);
  return found == object->end() ? nullptr : &*found;
}

Value* find_member(Value& object, std::string_view name) {
  // `std::as_const` picks the read-only overload; without it this function would call itself
  // without end. Casting the const away is sound because the caller's object is not const.
  return const_cast<Value*>(find_member(std::as_const(object), name));
}

const std::string* find_text_member(const Value* object, std::string_view name) {
  const Value* found = find_member(object, name);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// A missing member, a member of another kind and an empty string all give the same result here;
// `optional_text` tells the last one apart.
std::string text_or_empty(const Value& object, std::string_view name) {
  const std::string* text = find_text_member(object, name);
  return text != nullptr ? *text : std::string();
}

std::optional<std::string> optional_text(const Value& object, std::string_view name) {
  const std::string* text = find_text_member(object, name);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<double> number_member(const Value& object, std::string_view name) {
  const Value* value = find_member(object, name);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::uint16_t> uint16_member(const Value& object, std::string_view name) {
  const Value* value = find_member(object, name);
  // 80.0 is stored as a float and so gives none, although it is a whole number.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(number);
  }
  // A value built in memory from a plain `int` is held as signed even when it is not negative, so
  // both bounds are checked here: 8080 passes, -1 and 70000 give none.
  const auto number = value->get<std::int64_t>();
  if (number < 0 || number > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

bool is_true_member(const Value& object, std::string_view name) {
  const Value* value = find_member(object, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

const Value& value_at(const Value& value, std::string_view pointer) {
  static const Value kNull;
  const Value* at = &value;
  while (!pointer.empty()) {
    // Drops the leading slash. "/a/b" looks up "a" and leaves "/b", then looks up "b" and leaves
    // nothing, which ends the loop. An empty pointer gives `value` itself.
    pointer.remove_prefix(1);
    const auto end = pointer.find('/');
    at = find_member(at, pointer.substr(0, end));
    // Also taken when a step lands on something that is not an object, such as an array. The
    // shared null is static, so the reference stays valid after the return.
    if (at == nullptr) return kNull;
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
  }
  return *at;
}

}  // namespace tav::json
