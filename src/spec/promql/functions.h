// The value types of the Prometheus query language and the signatures of its functions and
// aggregations, as the expression checker judges calls against them.
//
// The table holds the functions of stable Prometheus (2.x, `holt_winters` included); functions
// that Prometheus offers only behind a feature flag (`limitk`, `sort_by_label`, `info`, …) are
// not known here and are refused as unknown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tav::spec::promql {

enum class ValueType { Scalar, Vector, Matrix, String };

// "scalar", "instant vector", "range vector" or "string".
std::string_view value_type_name(ValueType type);

struct FunctionSignature {
  std::string_view name;
  // One letter per declared argument: 'v' instant vector, 'm' range vector, 's' scalar,
  // 't' string.
  std::string_view arguments;
  // 0: exactly the declared arguments. Otherwise at least (declared - 1) of them, and at most
  // (declared - 1 + variadic) when `variadic` is positive (-1: no upper bound); arguments past the
  // declared ones take the last declared type.
  int variadic = 0;
  ValueType result = ValueType::Vector;
};

// The function named exactly `name` (case-sensitive), or none.
const FunctionSignature* find_function(std::string_view name);

ValueType argument_type(char letter);

// The parameter type of an aggregation that takes one (`topk`, `bottomk`, `quantile`: scalar;
// `count_values`: string), or none for `sum`, `avg` and the others. `name` is in lower case.
std::optional<ValueType> aggregation_parameter(std::string_view name);

// True for the aggregation keywords (in lower case).
bool is_aggregation(std::string_view name);

}  // namespace tav::spec::promql
