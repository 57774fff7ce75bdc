#include "runner/api/value_conversions.h"

#include <fmt/core.h>

#include "base/json/members.h"
#include "base/text/quote.h"

namespace tav::runner::api {
namespace {

bool is_index_name(std::string_view name) {
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(left[i]) != lower(right[i])) return false;
  }
  return true;
}

}  // namespace

std::string value_preview_text(const json::Value& preview) {
  const auto type = json::optional_text(preview, "type");
  const auto subtype = json::optional_text(preview, "subtype");
  const auto value = json::optional_text(preview, "value");
  if (type == "string") return text::json_quoted(value.value_or(""));
  if (type == "function") return "\u0192";
  if (type == "object" && !subtype && value == "Object") return "{\u2026}";
  if (type == "object" && subtype == "null") return "null";
  if (type == "object" && subtype == "array") return value.value_or("[\u2026]");
  if (value) return *value;
  return type.value_or("");
}

std::vector<std::string> property_preview_texts(const json::Value& properties,
                                                std::optional<std::string_view> subtype) {
  std::vector<std::string> texts;
  if (!properties.is_array()) return texts;
  const bool indexed = subtype == "array" || subtype == "typedarray";
  for (const auto& property : properties) {
    const auto name = json::optional_text(property, "name").value_or("");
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
    if (texts.size() >= max_count) break;
    if (option.is_string()) texts.push_back(text::quoted(option.get_ref<const std::string&>()));
  }
  return texts;
}

}  // namespace tav::runner::api
