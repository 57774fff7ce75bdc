/*
 * Turns loosely shaped JSON, name lists and findings into the strings, pairs and JSON lists that
 * callers show or pass on. The functions share no state, and a JSON argument of the wrong kind
 * gives an empty result instead of an error. Object previews are built in two layers:
 * property_preview_texts words each property through value_preview_text.
 */
#include "runner/engine/value_conversions.h"

#include <fmt/core.h>

#include "base/text/quote.h"

namespace tav::runner {
namespace {

// A member of `object` when it is a string.
std::optional<std::string> text_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// An empty name passes too, so an array entry without a name is shown as its bare value.
bool is_index_name(std::string_view name) {
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Folds A to Z only, whatever the locale; other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(left[i]) != lower(right[i])) return false;
  }
  return true;
}

}  // namespace

// The order of the tests matters: strings are quoted before the general value case could return
// them bare, and a plain object becomes a short mark before its "Object" would be printed. An
// array with value "Array(3)" keeps that text, and a type without a value, such as "undefined", is
// shown by its type. An absent member compares unequal to every literal here.
std::string value_preview_text(const json::Value& preview) {
  const auto type = text_member(preview, "type");
  const auto subtype = text_member(preview, "subtype");
  const auto value = text_member(preview, "value");
  if (type == "string") return text::json_quoted(value.value_or(""));
  if (type == "function") return "\u0192";
  if (type == "object" && !subtype && value == "Object") return "{\u2026}";
  if (type == "object" && subtype == "null") return "null";
  if (type == "object" && subtype == "array") return value.value_or("[\u2026]");
  if (value) return *value;
  return type.value_or("");
}

// For an array, a property named "0" with value "7" gives `7`, while one named "size" gives `size:
// 7`. Without an array subtype both carry their names.
std::vector<std::string> property_preview_texts(const json::Value& properties,
                                                std::optional<std::string_view> subtype) {
  std::vector<std::string> texts;
  if (!properties.is_array()) return texts;
  const bool indexed = subtype == "array" || subtype == "typedarray";
  for (const auto& property : properties) {
    const auto name = text_member(property, "name").value_or("");
    if (indexed && is_index_name(name)) {
      texts.push_back(value_preview_text(property));
    } else {
      texts.push_back(fmt::format("{}: {}", name, value_preview_text(property)));
    }
  }
  return texts;
}

std::vector<std::pair<std::string, json::Value>> selector_fields_except(const json::Value& selector) {
  std::vector<std::pair<std::string, json::Value>> fields;
  if (!selector.is_object()) return fields;
  for (const auto& [key, value] : selector.items()) {
    if (key == "within" || key == "frame" || key == "exact") continue;
    fields.emplace_back(key, value);
  }
  return fields;
}

// A header whose value is not a string stays in the list with an empty value. The given language
// replaces the value of an existing accept-language header, in any letter case; none is added when
// the request had none.
std::vector<json::Value> request_header_list(const json::Value& headers, std::string_view accept_language) {
  std::vector<json::Value> list;
  if (!headers.is_object()) return list;
  for (const auto& [name, value] : headers.items()) {
    std::string text = value.is_string() ? value.get<std::string>() : std::string();
    if (equals_ignoring_ascii_case(name, "accept-language")) text = std::string(accept_language);
    list.push_back(json::Value{{"name", name}, {"value", std::move(text)}});
  }
  return list;
}

std::vector<std::string> select_option_texts(const json::Value& options, std::size_t max_count) {
  std::vector<std::string> texts;
  if (!options.is_array()) return texts;
  for (const auto& option : options) {
    // The limit counts the texts kept, not the options read: with a limit of 1, the list [5, "a",
    // "b"] still yields "a".
    if (texts.size() >= max_count) break;
    if (option.is_string()) texts.push_back(text::quoted(option.get_ref<const std::string&>()));
  }
  return texts;
}

// Unset and empty variables are left out, so the result can be shorter than `names` and its
// positions do not match.
std::vector<std::string> environment_values(std::span<const std::string_view> names,
                                            const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  std::vector<std::string> values;
  for (const auto name : names) {
    auto value = lookup(name);
    if (value && !value->empty()) values.push_back(std::move(*value));
  }
  return values;
}

std::vector<std::pair<std::string, std::string>> with_script_file(std::vector<std::string> findings) {
  std::vector<std::pair<std::string, std::string>> paired;
  paired.reserve(findings.size());
  for (auto& finding : findings) paired.emplace_back(std::move(finding), std::string(kScriptFindingFile));
  return paired;
}

}  // namespace tav::runner
