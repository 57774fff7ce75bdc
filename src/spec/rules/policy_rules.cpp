/*
 * Checks the stages and guardrails of a rollout policy and the label, grace and spread of a
 * placement. Both functions add findings to the caller's Validation and return nothing, so a
 * broken rule does not stop the ones after it. Durations are parsed just to see whether they
 * parse, and the parsed values are dropped.
 */
#include "spec/rules/policy_rules.h"

#include <fmt/core.h>

#include "base/text/quote.h"
#include "core/duration.h"
#include "core/selector.h"
#include "spec/rules/names.h"

namespace tav::spec {
namespace {

// Present and outside 0 to 1 (a NaN is outside too).
bool is_outside_ratio(const std::optional<double>& value) {
  // The range test is negated rather than written as below 0 or above 1, which would be false for
  // NaN and let it through.
  return value && !(*value >= 0.0 && *value <= 1.0);
}

}  // namespace

void check_rollout_policy(Validation& check, const RolloutPolicy& policy) {
  if (policy.stages.empty()) {
    check.report("rollout.no_stages", "spec.stages", "a RolloutPolicy needs at least one stage");
  }
  for (const Stage& stage : policy.stages) {
    if (stage.bake_time && !core::parse_duration(*stage.bake_time)) {
      check.report_document("spec.invalid_duration",
                            fmt::format("invalid bakeTime {}", text::quoted(*stage.bake_time)));
    }
  }
  const Guardrails& guardrails = policy.guardrails;
  for (const auto* ratio :
       {&guardrails.min_in_sync_ratio, &guardrails.max_health_regression, &guardrails.max_not_reporting}) {
    if (is_outside_ratio(*ratio)) {
      check.report("rollout.guardrail_range", "spec.guardrails", "guardrails are ratios between 0 and 1");
    }
  }
}

void check_placement(Validation& check, const Placement& placement) {
  // With no label this gives one finding and the loop none; with two labels, one of them invalid,
  // there are two findings under the same code.
  if (placement.label.size() != 1)
    check.report("placement.label", "spec.label", "label sets exactly one key");
  for (const auto& [key, value] : placement.label) {
    if (core::check_label_key(key) && is_label_value(value)) continue;
    check.report("placement.label", "spec.label", fmt::format("invalid label {}", text::quoted(key)));
  }
  if (placement.grace && !core::parse_duration(*placement.grace)) {
    check.report("spec.invalid_duration", "spec.grace",
                 fmt::format("invalid grace {}", text::quoted(*placement.grace)));
  }
  if (placement.spread && !core::check_label_key(*placement.spread)) {
    check.report("placement.spread", "spec.spread",
                 fmt::format("invalid spread key {}", text::quoted(*placement.spread)));
  }
}

}  // namespace tav::spec
