// The settings objects of the platform (the bodies of the Settings documents named "tests",
// "usage", "retention", "assistant" and "alerting"): metric labels, how many runs are kept, how
// long records are kept, the assistant's model and prompt, and the label and tag rules of alerts.
//
// No key is required, so an empty table (or an empty array) reads as the object of defaults.
// Retention periods stay duration texts and label names stay as written; validation judges them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "spec/objects/object.h"

namespace tav::spec {

struct TestSettings {
  std::vector<std::string> metric_labels;
  std::optional<std::uint32_t> failed_runs_kept;  // unset differs from 0
  std::optional<std::uint32_t> passed_runs_kept;
  std::optional<std::uint32_t> suite_runs_kept;
  friend bool operator==(const TestSettings&, const TestSettings&) = default;
};

struct UsageSettings {
  std::vector<std::string> metric_labels;
  friend bool operator==(const UsageSettings&, const UsageSettings&) = default;
};

// How long each kind of record is kept, as duration texts.
struct RetentionSettings {
  std::optional<std::string> status_events;
  std::optional<std::string> agent_logs;
  std::optional<std::string> secret_deliveries;
  std::optional<std::string> artifacts_unreferenced;
  std::optional<std::string> silent_agents;
  std::optional<std::string> diagnostics;
  friend bool operator==(const RetentionSettings&, const RetentionSettings&) = default;
};

struct AssistantSettings {
  std::optional<std::string> default_model;
  std::optional<std::string> prompt_addendum;
  bool mcp = false;
  friend bool operator==(const AssistantSettings&, const AssistantSettings&) = default;
};

// Label and tag names that alerts carry, require or must not carry.
struct AlertingSettings {
  std::vector<std::string> labels;
  std::vector<std::string> required_tags;
  std::vector<std::string> required_any_tags;
  std::vector<std::string> forbidden_tags;
  std::vector<std::string> forbidden_alert_labels;
  friend bool operator==(const AlertingSettings&, const AlertingSettings&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::TestSettings> {
  using T = spec::TestSettings;
  static constexpr std::string_view name = "TestSettings";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      defaulted("metricLabels", &T::metric_labels).omit_if_empty(),
      optional("failedRunsKept", &T::failed_runs_kept),
      optional("passedRunsKept", &T::passed_runs_kept),
      optional("suiteRunsKept", &T::suite_runs_kept),
  };
};

template <>
struct tav::json::Record<tav::spec::UsageSettings> {
  using T = spec::UsageSettings;
  static constexpr std::string_view name = "UsageSettings";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      defaulted("metricLabels", &T::metric_labels).omit_if_empty(),
  };
};

template <>
struct tav::json::Record<tav::spec::RetentionSettings> {
  using T = spec::RetentionSettings;
  static constexpr std::string_view name = "RetentionSettings";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("statusEvents", &T::status_events),
      optional("agentLogs", &T::agent_logs),
      optional("secretDeliveries", &T::secret_deliveries),
      optional("artifactsUnreferenced", &T::artifacts_unreferenced),
      optional("silentAgents", &T::silent_agents),
      optional("diagnostics", &T::diagnostics),
  };
};

template <>
struct tav::json::Record<tav::spec::AssistantSettings> {
  using T = spec::AssistantSettings;
  static constexpr std::string_view name = "AssistantSettings";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("defaultModel", &T::default_model),
      optional("promptAddendum", &T::prompt_addendum),
      defaulted("mcp", &T::mcp).omit_if_false(),
  };
};

template <>
struct tav::json::Record<tav::spec::AlertingSettings> {
  using T = spec::AlertingSettings;
  static constexpr std::string_view name = "AlertingSettings";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      defaulted("labels", &T::labels).omit_if_empty(),
      defaulted("requiredTags", &T::required_tags).omit_if_empty(),
      defaulted("requiredAnyTags", &T::required_any_tags).omit_if_empty(),
      defaulted("forbiddenTags", &T::forbidden_tags).omit_if_empty(),
      defaulted("forbiddenAlertLabels", &T::forbidden_alert_labels).omit_if_empty(),
  };
};
