// The rules of RolloutPolicy and Placement documents (ApprovalPolicy has none beyond the common
// checks):
//
//   RolloutPolicy  at least one stage ("rollout.no_stages"); each stage's bakeTime a duration
//                  ("spec.invalid_duration", "invalid bakeTime <text>", no field); each guardrail
//                  a ratio from 0 to 1 ("rollout.guardrail_range", one finding per guardrail)
//   Placement      exactly one label ("placement.label"), each a label key with a label value
//                  ("placement.label"); grace a duration ("spec.invalid_duration", "invalid grace
//                  <text>"); spread a label key ("placement.spread")
#pragma once

#include "spec/objects/placement.h"
#include "spec/objects/rollout.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_rollout_policy(Validation& check, const RolloutPolicy& policy);
void check_placement(Validation& check, const Placement& placement);

}  // namespace tav::spec
