/*
 * Each reader looks its member up and tests the type before converting, so a mismatch gives an
 * empty result instead of an exception.
 */
#include "runner/page/json_text.h"

#include <limits>

#include "base/json/members.h"
#include "base/json/value.h"

namespace tav::runner {

using json::find_member;

std::string json_text(const json::Value& object, std::string_view key) {
  return json_optional_text(object, key).value_or(std::string());
}

std::optional<std::string> json_optional_text(const json::Value& object, std::string_view key) {
  const auto* text = json::find_text_member(object, key);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<double> json_number(const json::Value& object, std::string_view key) {
  const auto* value = find_member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::uint16_t> json_status(const json::Value& object, std::string_view key) {
  const auto* value = find_member(object, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  const auto status = value->get<std::int64_t>();
  // Checked before narrowing: 65736 would otherwise wrap round to 200.
  if (status < 0 || status > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(status);
}

// Walks one member per step: "/a/b" looks up "a", leaves "/b", then looks up "b". An empty pointer
// gives `value` itself. The result refers into `value` or to the static null, so `value` must
// outlive its use.
const json::Value& json_at(const json::Value& value, std::string_view pointer) {
  static const json::Value kNull;
  const json::Value* at = &value;
  while (!pointer.empty()) {
    // Drops the slash without looking at it, so a non-empty pointer must start with one.
    pointer.remove_prefix(1);
    const auto end = pointer.find('/');
    at = find_member(*at, pointer.substr(0, end));
    if (at == nullptr) return kNull;
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
  }
  return *at;
}

}  // namespace tav::runner
