// The bodies of RolloutPolicy documents (the agent kinds a rollout covers, its stages with their
// selectors, bake times, windows and approvals, and guardrail ratios) and of ApprovalPolicy
// documents (the hosts that approvals cover and whether an approval needs an external reference).
//
// Only the structure is read: day names, window times and zones, bake times and the reference
// pattern stay as written; a policy without stages and ratios outside 0..1 read and are judged by
// validation.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/agent_kind.h"
#include "core/selector.h"
#include "spec/objects/enums.h"
#include "spec/objects/object.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

struct AppliesTo {
  std::vector<core::AgentKind> agent_kinds;  // required; repeats kept, may be empty
  friend bool operator==(const AppliesTo&, const AppliesTo&) = default;
};

// A window of time of a rollout stage, all four texts as written.
struct Window {
  std::vector<std::string> days;
  std::string from;
  std::string to;
  std::string time_zone;
  friend bool operator==(const Window&, const Window&) = default;
};

struct Stage {
  std::string name;
  core::Selector selector;
  std::optional<std::string> bake_time;  // a duration text
  std::vector<Window> windows;
  bool approval = false;
  friend bool operator==(const Stage&, const Stage&) = default;
};

// Bounds on ratios that a rollout keeps; each unset when not given.
struct Guardrails {
  std::optional<double> min_in_sync_ratio;
  std::optional<double> max_health_regression;
  std::optional<double> max_not_reporting;
  friend bool operator==(const Guardrails&, const Guardrails&) = default;
};

struct RolloutPolicy {
  AppliesTo applies_to;
  std::vector<Stage> stages;
  Guardrails guardrails;  // absent: nothing set (not absent itself)
  friend bool operator==(const RolloutPolicy&, const RolloutPolicy&) = default;
};

struct ApprovalPolicy {
  core::Selector any_host;
  bool require_external_ref = false;
  std::optional<std::string> external_ref_pattern;
  friend bool operator==(const ApprovalPolicy&, const ApprovalPolicy&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::AppliesTo> {
  using T = spec::AppliesTo;
  static constexpr std::string_view name = "AppliesTo";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("agentKinds", &T::agent_kinds),  // written also when empty
  };
};

template <>
struct tav::json::Record<tav::spec::Window> {
  using T = spec::Window;
  static constexpr std::string_view name = "Window";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("days", &T::days),
      required("from", &T::from),
      required("to", &T::to),
      required("timeZone", &T::time_zone),
  };
};

template <>
struct tav::json::Record<tav::spec::Stage> {
  using T = spec::Stage;
  static constexpr std::string_view name = "Stage";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      required("selector", &T::selector),
      optional("bakeTime", &T::bake_time),
      defaulted("windows", &T::windows).omit_if_empty(),
      defaulted("approval", &T::approval).omit_if_false(),
  };
};

template <>
struct tav::json::Record<tav::spec::Guardrails> {
  using T = spec::Guardrails;
  static constexpr std::string_view name = "Guardrails";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("minInSyncRatio", &T::min_in_sync_ratio),
      optional("maxHealthRegression", &T::max_health_regression),
      optional("maxNotReporting", &T::max_not_reporting),
  };
};

template <>
struct tav::json::Record<tav::spec::RolloutPolicy> {
  using T = spec::RolloutPolicy;
  static constexpr std::string_view name = "RolloutPolicy";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("appliesTo", &T::applies_to), required("stages", &T::stages),  // written also when empty
      defaulted("guardrails", &T::guardrails),  // written also when nothing is set: {}
  };
};

template <>
struct tav::json::Record<tav::spec::ApprovalPolicy> {
  using T = spec::ApprovalPolicy;
  static constexpr std::string_view name = "ApprovalPolicy";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("anyHost", &T::any_host),
      defaulted("requireExternalRef", &T::require_external_ref).omit_if_false(),
      optional("externalRefPattern", &T::external_ref_pattern),
  };
};
