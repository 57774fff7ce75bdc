// The process environment as the configuration reads it, behind a function so that tests can
// give their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tav::agent::config {

// The value of the variable `name`, or none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Looks variables up in this process's environment.
EnvironmentLookup process_environment();

}  // namespace tav::agent::config
