/*
 * A value is judged in stages: its type, then the allowed values, then for check_param_value the
 * elements of a list. Each stage gives a message or nothing, and the first message ends the check.
 * Later stages rely on the earlier ones, for example when they read a value as a string without
 * testing it again.
 */
#include "spec/rules/param_value.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text/quote.h"
#include "core/duration.h"

namespace tav::spec {
namespace {

bool has_type(ParamType type, const json::Value& value) {
  switch (type) {
    case ParamType::String:
      return value.is_string();
    case ParamType::Integer:
      return value.is_number_integer();
    case ParamType::Number:
      // Integers pass as well, so 3 and 3.0 both fit a number.
      return value.is_number();
    case ParamType::Boolean:
      return value.is_boolean();
    case ParamType::Duration:
      // The string test must come first, because get_ref needs a value of that type.
      return value.is_string() && core::parse_duration(value.get_ref<const std::string&>()).has_value();
    case ParamType::List:
      return value.is_array();
    case ParamType::Table:
      // Refusing secretRef here keeps a value from fitting both the table and the secret type.
      return value.is_object() && !value.contains("secretRef");
    case ParamType::Secret: {
      if (!value.is_object()) return false;
      const auto secret_ref = value.find("secretRef");
      // Only secretRef is looked at; other entries in the table make no difference.
      return secret_ref != value.end() && secret_ref->is_string();
    }
  }
  return false;
}

bool is_allowed(const Param& param, const std::string& text) {
  return std::find(param.values.begin(), param.values.end(), text) != param.values.end();
}

std::optional<std::string> not_one_of(const Param& param, const std::string& text) {
  if (is_allowed(param, text)) return std::nullopt;
  return fmt::format("{} is not one of {}", text::quoted(text), fmt::join(param.values, ", "));
}

}  // namespace

bool is_scalar_value(const json::Value& value) {
  return value.is_string() || value.is_number() || value.is_boolean();
}

std::optional<std::string> check_param_type(const Param& param, const json::Value& value) {
  if (!has_type(param.type, value)) return fmt::format("expected a {}", json::enum_name(param.type));
  // No listed values means no restriction, not that nothing is allowed.
  if (param.values.empty()) return std::nullopt;
  switch (param.type) {
    case ParamType::String:
    case ParamType::Duration:
      return not_one_of(param, value.get_ref<const std::string&>());
    case ParamType::List:
      // An empty list passes, and the first bad element decides the message.
      for (const json::Value& element : value) {
        if (!element.is_string()) {
          return fmt::format("expected a string element from {}", fmt::join(param.values, ", "));
        }
        if (auto message = not_one_of(param, element.get_ref<const std::string&>())) return message;
      }
      return std::nullopt;
    default:
      return std::nullopt;  // other types take no allowed values
  }
}

std::optional<std::string> check_param_value(const Param& param, const json::Value& value) {
  if (auto message = check_param_type(param, value)) return message;
  // Needed for lists without allowed values, whose elements check_param_type does not look at;
  // there a nested list or a null is caught only here.
  if (param.type == ParamType::List && !std::all_of(value.begin(), value.end(), is_scalar_value)) {
    return "list elements must be strings, numbers or booleans";
  }
  return std::nullopt;
}

}  // namespace tav::spec
