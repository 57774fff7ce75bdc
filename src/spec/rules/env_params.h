// The environment and parameter values of a Monitor or a Suite, which run tests with them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "spec/rules/validator.h"

namespace tav::spec {

// With `kind_word` "monitor" or "suite": an environment name that is not an Environment's name gives
// "<kind_word>.environment", "<name> is not an environment name" (quoted) at "spec.environment";
// then, in key order, a value other than a string, number, boolean or list of them gives
// "<kind_word>.params", "params.<key>: a value is a string, number, boolean or list of them" at
// "spec.params.<key>".
void check_env_and_params(Validation& check, std::string_view kind_word,
                          const std::optional<std::string>& environment,
                          const std::map<std::string, json::Value>& params);

}  // namespace tav::spec
