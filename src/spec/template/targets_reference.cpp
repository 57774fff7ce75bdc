#include "spec/template/targets_reference.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "base/json/value.h"
#include "base/text/quote.h"
#include "core/spec_kind.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxFieldNameBytes = 63;
constexpr std::string_view kDefaultFormat = "{address}";

bool is_field_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFieldNameBytes || name.front() < 'a' || name.front() > 'z')
    return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

Result<WhereCondition> read_condition(const std::string& attribute, const json::Value& condition) {
  if (condition.is_string()) return WhereCondition{attribute, false, condition.get<std::string>()};
  if (condition.is_object() && condition.size() == 1) {
    const auto label = condition.find("label");
    if (label != condition.end() && label->is_string())
      return WhereCondition{attribute, true, label->get<std::string>()};
  }
  return make_error("where.{} is a string or {{ label = \"<key>\" }}", attribute);
}

}  // namespace

Result<std::optional<TargetsReference>> parse_targets_reference(const json::Value& value) {
  if (!value.is_object() || value.empty() || !value.contains("targets"))
    return std::optional<TargetsReference>{};
  for (const auto& [key, entry] : value.items()) {
    if (key != "targets" && key != "where" && key != "format") {
      return make_error("unknown key {} (targets, where, format)", text::quoted(key));
    }
  }
  TargetsReference reference;
  const json::Value& targets = value.at("targets");
  if (!targets.is_string() ||
      !core::is_valid_name(core::SpecKind::Targets, targets.get_ref<const std::string&>())) {
    return Error("targets names a target set");
  }
  reference.targets = targets.get<std::string>();
  if (const auto where = value.find("where"); where != value.end()) {
    if (!where->is_object()) return Error("where is a table of attribute = value");
    for (const auto& [attribute, condition] : where->items()) {
      TAV_TRY(WhereCondition read, read_condition(attribute, condition));
      reference.where.push_back(std::move(read));
    }
  }
  std::string_view format = kDefaultFormat;
  if (const auto given = value.find("format"); given != value.end()) {
    if (!given->is_string()) return Error("format is a string");
    format = given->get_ref<const std::string&>();
  }
  TAV_TRY(reference.format, parse_target_format(format));
  return std::optional<TargetsReference>(std::move(reference));
}

Result<TargetFormat> parse_target_format(std::string_view text) {
  TargetFormat pieces;
  std::string literal;
  const auto flush_literal = [&] {
    if (!literal.empty()) pieces.push_back({false, std::move(literal)});
    literal.clear();
  };
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    const char next = index + 1 < text.size() ? text[index + 1] : '\0';
    if (c == '{' && next == '{') {
      literal.push_back('{');
      ++index;
    } else if (c == '{') {
      const std::size_t close = text.find('}', index + 1);
      if (close == std::string_view::npos)
        return make_error("format {}: unterminated {{", text::quoted(text));
      const std::string_view name = text.substr(index + 1, close - index - 1);
      if (!is_field_name(name))
        return make_error("format {}: {{{}}} is not a field", text::quoted(text), name);
      flush_literal();
      pieces.push_back({true, std::string(name)});
      index = close;
    } else if (c == '}' && next == '}') {
      literal.push_back('}');
      ++index;
    } else if (c == '}') {
      return make_error("format {}: a single }} (write }}}})", text::quoted(text));
    } else {
      literal.push_back(c);
    }
  }
  flush_literal();
  if (std::none_of(pieces.begin(), pieces.end(),
                   [](const TargetFormatPiece& piece) { return piece.is_field; })) {
    return make_error("format {} names no field", text::quoted(text));
  }
  return pieces;
}

}  // namespace tav::spec
