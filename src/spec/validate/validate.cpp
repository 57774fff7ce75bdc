#include "spec/validate/validate.h"

#include <fmt/core.h>

#include <array>
#include <utility>
#include <variant>

#include "base/text/quote.h"
#include "core/selector.h"
#include "spec/rules/monitor_rules.h"
#include "spec/rules/names.h"
#include "spec/rules/pipeline_rules.h"
#include "spec/rules/policy_rules.h"
#include "spec/rules/route_rules.h"
#include "spec/rules/settings_rules.h"
#include "spec/rules/suite_rules.h"
#include "spec/rules/targets_rules.h"
#include "spec/rules/test_rules.h"
#include "spec/rules/usage_rules.h"
#include "spec/rules/validator.h"
#include "spec/rules/workload_rules.h"
#include "spec/template/layer_rules.h"
#include "spec/template/template_rules.h"

namespace tav::spec {
namespace {

using KindRules = void (*)(Validation& check, const SpecBody& body);

template <typename Body, void (*Check)(Validation&, const Body&)>
void kind_rules(Validation& check, const SpecBody& body) {
  // The table is indexed by the body's own alternative, so the body always is a `Body`.
  if (const Body* typed = std::get_if<Body>(&body)) Check(check, *typed);
}

// The rules of each kind, in the order of `SpecKind`; none: only the common checks.
constexpr std::array<KindRules, core::kSpecKindCount> kKindRules = {
    &kind_rules<LayerBody, &check_layer>,               // Layer
    &kind_rules<RouteBody, &check_route>,               // Route
    nullptr,                                            // Secret: the common checks are all
    &kind_rules<Test, &check_test>,                     // Test
    &kind_rules<TestModule, &check_test_module>,        // TestModule
    &kind_rules<Monitor, &check_monitor>,               // Monitor
    &kind_rules<Suite, &check_suite>,                   // Suite
    &kind_rules<Usage, &check_usage>,                   // Usage
    &kind_rules<Workload, &check_workload>,             // Workload
    &kind_rules<RolloutPolicy, &check_rollout_policy>,  // RolloutPolicy
    nullptr,                                            // ApprovalPolicy: the common checks are all
    &kind_rules<SettingsBody, &check_settings>,         // Settings
    &kind_rules<Placement, &check_placement>,           // Placement
    &kind_rules<TemplateBody, &validate_template>,      // Template
    &kind_rules<Targets, &check_targets>,               // Targets
    &kind_rules<Pipeline, &check_pipeline>,             // Pipeline
    &kind_rules<Attachment, &check_attachment>,         // Attachment
    &kind_rules<Environment, &check_environment>,       // Environment
};

constexpr std::array<std::string_view, core::kSpecKindCount> kKindDirectories = {
    "layers/",
    "routes/",
    "secrets/",
    "tests/",
    "test-modules/",
    "monitors/",
    "suites/",
    "usage/",
    "workloads/",
    "policies/rollout/",
    "policies/approval/",
    "settings/",
    "placements/",
    "templates/",
    "targets/",
    "pipelines/",
    "attachments/",
    "environments/",
};

void check_common(Validation& check, const SpecDocument& document, std::string_view path) {
  const Metadata& metadata = document.metadata;
  if (!core::is_valid_name(document.kind, metadata.name)) {
    check.report("spec.invalid_name", "metadata.name",
                 fmt::format("invalid {} name {}", document.kind, text::quoted(metadata.name)));
  }
  if (!is_team_slug(metadata.owner)) {
    check.report("spec.invalid_owner", "metadata.owner",
                 fmt::format("owner {} is not a team slug", text::quoted(metadata.owner)));
  }
  const std::string_view directory = kind_directory(document.kind);
  if (!path.starts_with(directory)) {
    check.report_document("spec.wrong_directory",
                          fmt::format("a {} must live under {}", document.kind, directory));
  }
  for (const auto& [key, value] : metadata.labels) {
    if (core::check_label_key(key) && is_label_value(value)) continue;
    check.report("spec.invalid_label", "metadata.labels", fmt::format("invalid label {}", text::quoted(key)));
  }
}

}  // namespace

std::vector<Finding> spec_validate(std::string_view path, const SpecDocument& document) {
  Validation check(path, document);
  check_common(check, document, path);
  if (const KindRules rules = kKindRules[static_cast<std::size_t>(document.kind)])
    rules(check, document.body);
  return std::move(check).take_findings();
}

std::string_view kind_directory(SpecKind kind) { return kKindDirectories[static_cast<std::size_t>(kind)]; }

}  // namespace tav::spec
