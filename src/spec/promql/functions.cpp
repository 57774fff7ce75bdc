/*
 * Answers what a PromQL function or aggregation accepts and returns, from fixed tables searched
 * linearly by exact name. A caller looks up a signature, then turns each letter of its argument
 * string into a type with `argument_type`. Aggregations are kept apart from functions, so
 * `find_function` gives null for "sum" and callers must ask `is_aggregation` as well.
 */
#include "spec/promql/functions.h"

namespace tav::spec::promql {
namespace {

constexpr ValueType kScalar = ValueType::Scalar;

// The third value widens the argument count: "round" with "vs" and 1 takes one or two arguments,
// "hour" with "v" and 1 takes none or one, and "label_join" with "vttt" and -1 takes three or
// more. Rows with a scalar result spell out the 0 because the result type comes after it.
constexpr FunctionSignature kFunctions[] = {
    {"abs", "v"},
    {"absent", "v"},
    {"absent_over_time", "m"},
    {"acos", "v"},
    {"acosh", "v"},
    {"asin", "v"},
    {"asinh", "v"},
    {"atan", "v"},
    {"atanh", "v"},
    {"avg_over_time", "m"},
    {"ceil", "v"},
    {"changes", "m"},
    {"clamp", "vss"},
    {"clamp_max", "vs"},
    {"clamp_min", "vs"},
    {"cos", "v"},
    {"cosh", "v"},
    {"count_over_time", "m"},
    {"day_of_month", "v", 1},
    {"day_of_week", "v", 1},
    {"day_of_year", "v", 1},
    {"days_in_month", "v", 1},
    {"deg", "v"},
    {"delta", "m"},
    {"deriv", "m"},
    {"exp", "v"},
    {"floor", "v"},
    {"histogram_avg", "v"},
    {"histogram_count", "v"},
    {"histogram_fraction", "ssv"},
    {"histogram_quantile", "sv"},
    {"histogram_stddev", "v"},
    {"histogram_stdvar", "v"},
    {"histogram_sum", "v"},
    {"holt_winters", "mss"},
    {"hour", "v", 1},
    {"idelta", "m"},
    {"increase", "m"},
    {"irate", "m"},
    {"label_join", "vttt", -1},
    {"label_replace", "vtttt"},
    {"last_over_time", "m"},
    {"ln", "v"},
    {"log10", "v"},
    {"log2", "v"},
    {"max_over_time", "m"},
    {"min_over_time", "m"},
    {"minute", "v", 1},
    {"month", "v", 1},
    {"pi", "", 0, kScalar},
    {"predict_linear", "ms"},
    {"present_over_time", "m"},
    {"quantile_over_time", "sm"},
    {"rad", "v"},
    {"rate", "m"},
    {"resets", "m"},
    {"round", "vs", 1},
    {"scalar", "v", 0, kScalar},
    {"sgn", "v"},
    {"sin", "v"},
    {"sinh", "v"},
    {"sort", "v"},
    {"sort_desc", "v"},
    {"sqrt", "v"},
    {"stddev_over_time", "m"},
    {"stdvar_over_time", "m"},
    {"sum_over_time", "m"},
    {"tan", "v"},
    {"tanh", "v"},
    {"time", "", 0, kScalar},
    {"timestamp", "v"},
    {"vector", "s"},
    {"year", "v", 1},
};

// An aggregation added here must also be in the lexer's keyword list to be read as a keyword, and
// in `aggregation_parameter` if it takes a parameter.
constexpr std::string_view kAggregations[] = {
    "sum",    "avg",    "count", "min",     "max",          "group",
    "stddev", "stdvar", "topk",  "bottomk", "count_values", "quantile",
};

}  // namespace

std::string_view value_type_name(ValueType type) {
  switch (type) {
    case ValueType::Scalar:
      return "scalar";
    case ValueType::Vector:
      return "instant vector";
    case ValueType::Matrix:
      return "range vector";
    case ValueType::String:
      return "string";
  }
  return "unknown";
}

// The pointer leads into the static table, so it stays valid for the whole run and must not be
// freed.
const FunctionSignature* find_function(std::string_view name) {
  for (const FunctionSignature& function : kFunctions) {
    if (function.name == name) return &function;
  }
  return nullptr;
}

ValueType argument_type(char letter) {
  switch (letter) {
    case 'm':
      return ValueType::Matrix;
    case 's':
      return ValueType::Scalar;
    case 't':
      return ValueType::String;
    // Covers 'v' and also every letter not listed above, so an unknown letter is not reported.
    default:
      return ValueType::Vector;
  }
}

std::optional<ValueType> aggregation_parameter(std::string_view name) {
  if (name == "topk" || name == "bottomk" || name == "quantile") return ValueType::Scalar;
  if (name == "count_values") return ValueType::String;
  // An unknown name ends here too, so an empty result alone does not prove that the name is an
  // aggregation.
  return std::nullopt;
}

bool is_aggregation(std::string_view name) {
  for (const std::string_view aggregation : kAggregations) {
    if (aggregation == name) return true;
  }
  return false;
}

}  // namespace tav::spec::promql
