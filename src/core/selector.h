// Label selectors: which objects a test, monitor, suite or rollout stage applies to.
//
// A selector is read from a JSON value and checked completely while reading; it is written back as
// a JSON table that reads back equal. Selectors are never evaluated against labels here. The label
// key rule (`check_label_key`) is shared with other checks of label keys.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/json/record.h"
#include "core/glob.h"

namespace tav::core {

enum class SelectorOperator { In, NotIn, Exists, DoesNotExist, Glob, NotGlob, Gt, Lt };

// The operator's name as written in documents ("In", "NotIn", ..., "Lt").
std::string_view selector_operator_name(SelectorOperator op);

// One expression on a label key. Which operands are held depends on the operator:
// In and NotIn hold at least one text in `values`; Gt and Lt exactly one integer text ("-"? then
// ASCII digits, kept as written); Glob and NotGlob at least one compiled glob in `globs`; Exists
// and DoesNotExist nothing.
struct SelectorExpression {
  std::string key;
  SelectorOperator op = SelectorOperator::Exists;
  std::vector<std::string> values;
  std::vector<Glob> globs;

  friend bool operator==(const SelectorExpression&, const SelectorExpression&) = default;
};

struct Selector {
  std::map<std::string, std::string> match_labels;
  std::vector<SelectorExpression> match_expressions;  // in the order written

  friend bool operator==(const Selector&, const Selector&) = default;
};

// Reads a selector: a table with `matchLabels` (label key to string) and `matchExpressions` (tables
// of `key`, `operator` and `values`). Keys are visited in sorted order and the first fault is the
// failure, e.g. "selector must be a table", "unknown selector field \"x\"", "values must be strings".
Result<Selector> parse_selector(const nlohmann::json& value);

// Checks one expression: the operator name, then its values, then (for globs) that each compiles,
// then the key. Fails with "unknown operator {}", "operator {} needs at least one value",
// "operator {} takes no values", "operator {} needs exactly one integer value", "glob {}: {}" or
// "invalid label key {}".
Result<SelectorExpression> parse_selector_expression(std::string_view key, std::string_view op,
                                                     std::vector<std::string> values);

// The label key rule: 1 to 128 bytes of lower-case ASCII letters, digits, "-", ".", "/" and "_",
// beginning and ending with a letter or digit. Fails with "invalid label key {}" (key quoted).
Result<void> check_label_key(std::string_view key);

// The selector as a JSON table; empty parts are left out, so an empty selector is `{}`.
nlohmann::json selector_to_json(const Selector& selector);

}  // namespace tav::core

// A selector inside a record: whatever JSON value stands there goes to `parse_selector`, whose
// message becomes the failure at the key (a required selector given null: "selector must be a
// table"). Written as `selector_to_json` gives it.
template <>
struct tav::json::Form<tav::core::Selector> {
  static bool read(Input& in, core::Selector& out);
  static void write(Output& out, const core::Selector& value);
};
