/*
 * Runs check_rollout_policy on small policies through kind_findings. The tests fix three rules: a
 * policy has a stage, a bake time parses as a duration, and guardrails lie between 0 and 1 with
 * both ends included.
 */
#include "spec/rules/policy_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "kind_rules_fixture.h"

namespace tav::spec {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

RolloutPolicy policy_with_stage(std::optional<std::string> bake_time = std::nullopt) {
  RolloutPolicy policy;
  policy.stages = {Stage{.name = "canary", .bake_time = std::move(bake_time)}};
  return policy;
}

TEST(RolloutPolicyRules, StagesAndBakeTimes) {
  EXPECT_THAT(kind_findings(&check_rollout_policy, policy_with_stage("1h")), IsEmpty());
  EXPECT_THAT(kind_findings(&check_rollout_policy, RolloutPolicy{}),
              ElementsAre("rollout.no_stages: a RolloutPolicy needs at least one stage (spec.stages)"));
  // This finding has no field in parentheses, unlike the others here.
  EXPECT_THAT(kind_findings(&check_rollout_policy, policy_with_stage("ten minutes")),
              ElementsAre("spec.invalid_duration: invalid bakeTime \"ten minutes\""));
}

TEST(RolloutPolicyRules, GuardrailsAreRatios) {
  // NaN needs its own row: it is neither below 0 nor above 1, so a check written as those two
  // comparisons would accept it.
  const struct {
    double value;
    bool accepted;
  } cases[] = {
      {0.0, true},   {1.0, true},  {0.5, true},
      {-0.1, false}, {1.5, false}, {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.value);
    // The stage is needed because a policy without one has a finding of its own, which would make
    // the accepted rows fail.
    RolloutPolicy policy = policy_with_stage();
    policy.guardrails.max_not_reporting = entry.value;
    EXPECT_EQ(kind_findings(&check_rollout_policy, policy).empty(), entry.accepted);
  }
  RolloutPolicy policy = policy_with_stage();
  policy.guardrails = Guardrails{.min_in_sync_ratio = -1, .max_health_regression = 2};
  // The two lines are equal because the finding names spec.guardrails as a whole, not the ratio
  // that is out of range; each bad ratio still adds its own line.
  EXPECT_THAT(
      kind_findings(&check_rollout_policy, policy),
      ElementsAre("rollout.guardrail_range: guardrails are ratios between 0 and 1 (spec.guardrails)",
                  "rollout.guardrail_range: guardrails are ratios between 0 and 1 (spec.guardrails)"));
}

}  // namespace
}  // namespace tav::spec
