/*
 * Each check reports its findings to the Validation it is given and carries on, so one document
 * can collect several. Monitor adds its own rules to the environment and params checks it shares
 * through check_env_and_params. For Environment, environment_value_problem only words the problem,
 * and check_environment attaches the rule and the field.
 */
#include "spec/rules/monitor_rules.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/text/quote.h"
#include "spec/rules/env_params.h"
#include "spec/rules/names.h"
#include "spec/rules/param_value.h"
#include "spec/rules/test_rules.h"

namespace tav::spec {
namespace {

constexpr std::uint64_t kMaxMonitorTimeoutSeconds = 60;

bool is_value_name(std::string_view name) {
  // The empty name needs its own test, since all_of would accept it.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
  });
}

// Nothing when an Environment value is acceptable, else the finding's message.
std::optional<std::string> environment_value_problem(const std::string& name, const json::Value& value) {
  if (is_scalar_value(value)) return std::nullopt;
  if (value.is_array()) {
    // An empty list passes; a list holding a list, table or null does not.
    if (std::all_of(value.begin(), value.end(), is_scalar_value)) return std::nullopt;
    return fmt::format(
        "{}: a value is a string, number, boolean, list of them or {{ secretRef = \"<Secret>\" }}", name);
  }
  // The table may hold nothing besides secretRef. Null also reaches this point, being neither
  // scalar nor list, and gets the table message. The order of the tests matters: the entry is read
  // only once it is known to exist.
  const bool is_secret_ref =
      value.is_object() && value.size() == 1 && value.contains("secretRef") && value["secretRef"].is_string();
  if (!is_secret_ref) return fmt::format("{}: a table value is {{ secretRef = \"<Secret>\" }}", name);
  const auto& secret = value["secretRef"].get_ref<const std::string&>();
  if (is_secret_name(secret)) return std::nullopt;
  return fmt::format("secretRef {} is not a Secret name", text::quoted(secret));
}

}  // namespace

void check_test_module(Validation& check, const TestModule& module) {
  if (module.script.size() > kMaxScriptBytes) {
    check.report("test_module.script_size", "spec.script", "script is larger than 256 KiB");
  }
}

void check_monitor(Validation& check, const Monitor& monitor) {
  check_env_and_params(check, "monitor", monitor.environment, monitor.params);
  check.duration(monitor.interval, "spec.interval");  // any length will do
  if (monitor.timeout) {
    const auto timeout = check.duration(*monitor.timeout, "spec.timeout");
    // The limit is compared only when check.duration gave back a value; an absent timeout is not
    // checked at all.
    if (timeout && exceeds_seconds(*timeout, kMaxMonitorTimeoutSeconds)) {
      check.report("monitor.timeout", "spec.timeout", "timeout is at most 60s");
    }
  }
  if (monitor.test.empty()) check.report("monitor.test", "spec.test", "test names the Test to run");
}

void check_environment(Validation& check, const Environment& environment) {
  for (const auto& [name, value] : environment.values) {
    const std::string field = field_key("spec.values", name);
    if (!is_value_name(name)) {
      check.report("environment.value_name", field,
                   fmt::format("{} is not a parameter or secret name", text::quoted(name)));
    }
    // The value is checked even when its name was refused, so one entry can give two findings at
    // the same field.
    if (auto problem = environment_value_problem(name, value))
      check.report("environment.value", field, *problem);
  }
}

}  // namespace tav::spec
