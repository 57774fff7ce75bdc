#include "base/json/members.h"

#include <utility>

namespace tav::json {

const Value* find_member(const Value* object, std::string_view name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto found = object->find(name);
  return found == object->end() ? nullptr : &*found;
}

Value* find_member(Value& object, std::string_view name) {
  return const_cast<Value*>(find_member(std::as_const(object), name));
}

const std::string* find_text_member(const Value* object, std::string_view name) {
  const Value* found = find_member(object, name);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace tav::json
