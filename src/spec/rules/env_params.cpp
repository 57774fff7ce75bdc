/*
 * Reports an ill-formed environment name and every parameter value of an unsupported shape, adding
 * to `check` and carrying on so that one pass shows them all.
 */
#include "spec/rules/env_params.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/text/quote.h"
#include "spec/rules/param_value.h"

namespace tav::spec {

void check_env_and_params(Validation& check, std::string_view kind_word,
                          const std::optional<std::string>& environment,
                          const std::map<std::string, json::Value>& params) {
  if (environment && !core::is_valid_name(SpecKind::Environment, *environment)) {
    check.report(fmt::format("{}.environment", kind_word), "spec.environment",
                 fmt::format("{} is not an environment name", text::quoted(*environment)));
  }
  for (const auto& [key, value] : params) {
    // An empty list passes, since `all_of` holds for no elements. Elements must themselves be
    // scalars, so a list inside a list is refused.
    const bool fits = is_scalar_value(value) ||
                      (value.is_array() && std::all_of(value.begin(), value.end(), is_scalar_value));
    if (fits) continue;
    check.report(fmt::format("{}.params", kind_word), field_key("spec.params", key),
                 fmt::format("params.{}: a value is a string, number, boolean or list of them", key));
  }
}

}  // namespace tav::spec
