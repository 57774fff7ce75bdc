#include "core/selector.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>

#include "base/json/nlohmann.h"
#include "base/text/quote.h"

namespace tav::core {
namespace {

using nlohmann::json;
using text::quoted;

constexpr std::size_t kMaxLabelKeyBytes = 128;

struct OperatorName {
  SelectorOperator op;
  std::string_view name;
};

constexpr std::array<OperatorName, 8> kOperatorNames = {{
    {SelectorOperator::In, "In"},
    {SelectorOperator::NotIn, "NotIn"},
    {SelectorOperator::Exists, "Exists"},
    {SelectorOperator::DoesNotExist, "DoesNotExist"},
    {SelectorOperator::Glob, "Glob"},
    {SelectorOperator::NotGlob, "NotGlob"},
    {SelectorOperator::Gt, "Gt"},
    {SelectorOperator::Lt, "Lt"},
}};

std::optional<SelectorOperator> selector_operator_from_name(std::string_view name) {
  for (const auto& entry : kOperatorNames) {
    if (entry.name == name) return entry.op;
  }
  return std::nullopt;
}

bool is_lower_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_label_key_char(char c) {
  return is_lower_alphanumeric(c) || c == '-' || c == '.' || c == '/' || c == '_';
}

// An optional "-" and one or more ASCII digits, of any length.
bool is_integer_text(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The values of an expression as texts: strings as they are, integers in decimal.
Result<std::vector<std::string>> read_values(const json& values) {
  if (!values.is_array()) return make_error("values must be an array");
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const auto& element : values) {
    if (element.is_string()) {
      texts.push_back(element.get_ref<const std::string&>());
    } else if (element.is_number_unsigned()) {
      texts.push_back(std::to_string(element.get<std::uint64_t>()));
    } else if (element.is_number_integer()) {
      texts.push_back(std::to_string(element.get<std::int64_t>()));
    } else {
      return make_error("values must be strings");
    }
  }
  return texts;
}

Result<SelectorExpression> read_expression(const json& element) {
  if (!element.is_object()) return make_error("expression must be a table");
  // Unknown keys are reported before anything else is looked at.
  for (const auto& [name, member] : element.items()) {
    if (name != "key" && name != "operator" && name != "values") {
      return make_error("unknown expression field {}", quoted(name));
    }
  }
  const auto key = element.find("key");
  if (key == element.end() || !key->is_string()) return make_error("expression needs key");
  const auto op = element.find("operator");
  if (op == element.end() || !op->is_string()) return make_error("expression needs operator");
  std::vector<std::string> values;
  if (const auto found = element.find("values"); found != element.end()) {
    TAV_TRY(values, read_values(*found));
  }
  return parse_selector_expression(key->get_ref<const std::string&>(), op->get_ref<const std::string&>(),
                                   std::move(values));
}

Result<void> read_match_expressions(const json& value, Selector& selector) {
  if (!value.is_array()) return make_error("matchExpressions must be an array");
  for (const auto& element : value) {
    TAV_TRY(auto expression, read_expression(element));
    selector.match_expressions.push_back(std::move(expression));
  }
  return ok();
}

Result<void> read_match_labels(const json& value, Selector& selector) {
  if (!value.is_object()) return make_error("matchLabels must be a table");
  for (const auto& [key, label_value] : value.items()) {
    TAV_TRY(check_label_key(key));
    if (!label_value.is_string()) return make_error("matchLabels.{} must be a string", key);
    selector.match_labels.emplace(key, label_value.get_ref<const std::string&>());
  }
  return ok();
}

json expression_to_json(const SelectorExpression& expression) {
  json table = json::object();
  table["key"] = expression.key;
  table["operator"] = std::string(selector_operator_name(expression.op));
  if (!expression.globs.empty()) {
    json values = json::array();
    for (const auto& glob : expression.globs) values.push_back(glob.pattern());
    table["values"] = std::move(values);
  } else if (!expression.values.empty()) {
    table["values"] = expression.values;
  }
  return table;
}

}  // namespace

std::string_view selector_operator_name(SelectorOperator op) {
  for (const auto& entry : kOperatorNames) {
    if (entry.op == op) return entry.name;
  }
  assert(false && "every operator has a name");
  return {};
}

Result<Selector> parse_selector(const json& value) {
  if (!value.is_object()) return make_error("selector must be a table");
  Selector selector;
  // The table's keys come in byte order, so with several faults the first key's is reported.
  for (const auto& [name, member] : value.items()) {
    if (name == "matchExpressions") {
      TAV_TRY(read_match_expressions(member, selector));
    } else if (name == "matchLabels") {
      TAV_TRY(read_match_labels(member, selector));
    } else {
      return make_error("unknown selector field {}", quoted(name));
    }
  }
  return selector;
}

Result<SelectorExpression> parse_selector_expression(std::string_view key, std::string_view op_name,
                                                     std::vector<std::string> values) {
  const auto op = selector_operator_from_name(op_name);
  if (!op) return make_error("unknown operator {}", quoted(op_name));

  SelectorExpression expression;
  expression.op = *op;
  switch (*op) {
    case SelectorOperator::In:
    case SelectorOperator::NotIn:
    case SelectorOperator::Glob:
    case SelectorOperator::NotGlob:
      if (values.empty()) return make_error("operator {} needs at least one value", op_name);
      break;
    case SelectorOperator::Exists:
    case SelectorOperator::DoesNotExist:
      if (!values.empty()) return make_error("operator {} takes no values", op_name);
      break;
    case SelectorOperator::Gt:
    case SelectorOperator::Lt:
      if (values.size() != 1 || !is_integer_text(values.front())) {
        return make_error("operator {} needs exactly one integer value", op_name);
      }
      break;
  }

  if (*op == SelectorOperator::Glob || *op == SelectorOperator::NotGlob) {
    for (const auto& pattern : values) {
      auto glob = compile_glob(pattern);
      if (!glob) return make_error("glob {}: {}", quoted(pattern), glob.error().text());
      expression.globs.push_back(std::move(glob).value());
    }
  } else {
    expression.values = std::move(values);
  }

  TAV_TRY(check_label_key(key));
  expression.key = std::string(key);
  return expression;
}

Result<void> check_label_key(std::string_view key) {
  const bool valid = !key.empty() && key.size() <= kMaxLabelKeyBytes && is_lower_alphanumeric(key.front()) &&
                     is_lower_alphanumeric(key.back()) &&
                     std::all_of(key.begin(), key.end(), is_label_key_char);
  if (!valid) return make_error("invalid label key {}", quoted(key));
  return ok();
}

json selector_to_json(const Selector& selector) {
  json table = json::object();
  if (!selector.match_labels.empty()) {
    json labels = json::object();
    for (const auto& [key, value] : selector.match_labels) labels[key] = value;
    table["matchLabels"] = std::move(labels);
  }
  if (!selector.match_expressions.empty()) {
    json expressions = json::array();
    for (const auto& expression : selector.match_expressions)
      expressions.push_back(expression_to_json(expression));
    table["matchExpressions"] = std::move(expressions);
  }
  return table;
}

}  // namespace tav::core

namespace tav::json {

bool Form<core::Selector>::read(Input& in, core::Selector& out) {
  Value value;
  if (!in.take_any(value)) return false;
  auto selector = core::parse_selector(value);
  if (!selector) return in.fail(selector.error().text());
  out = std::move(selector).value();
  return true;
}

void Form<core::Selector>::write(Output& out, const core::Selector& value) {
  out.write_value(core::selector_to_json(value));
}

}  // namespace tav::json
