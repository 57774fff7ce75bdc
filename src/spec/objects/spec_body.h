// The typed body of a specification document: its `spec` table read by the object type of its
// kind.
//
// `SpecBody` holds one alternative per kind, in the order of `SpecKind`, so a body's index is its
// kind (`spec_body_kind`). Most kinds are read whole by the object type of the same name (a failure
// is the read error's text: "<path>: <message>", or the message alone at the top). A Settings
// document's metadata name chooses one of the ten settings types (`SettingsBody`). Layer, Route and
// Template bodies are read key by key (collector_bodies.h).
//
// A new kind's type replaces its alternative here and its reader's line in the table of
// spec_body.cpp; a new settings type joins `SettingsBody`, `kSettingsNames` and the settings table
// there, all in the same order.
#pragma once

#include <array>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "spec/objects/agent_settings.h"
#include "spec/objects/collector_bodies.h"
#include "spec/objects/environment.h"
#include "spec/objects/pipeline.h"
#include "spec/objects/placement.h"
#include "spec/objects/platform_settings.h"
#include "spec/objects/rollout.h"
#include "spec/objects/secret.h"
#include "spec/objects/spec_kind.h"
#include "spec/objects/suite.h"
#include "spec/objects/targets.h"
#include "spec/objects/test.h"
#include "spec/objects/usage.h"
#include "spec/objects/workload.h"

namespace tav::spec {

// The metadata names of Settings documents, in the order of `SettingsBody` (and of messages).
inline constexpr std::array<std::string_view, 10> kSettingsNames = {
    "telegraf", "elastic-agent", "vector",    "logstash",  "alloy",
    "tests",    "usage",         "retention", "assistant", "alerting",
};

using SettingsBody =
    std::variant<TelegrafSettings, ElasticSettings, VectorSettings, LogstashSettings, AlloySettings,
                 TestSettings, UsageSettings, RetentionSettings, AssistantSettings, AlertingSettings>;

using SpecBody = std::variant<LayerBody, RouteBody, Secret, Test, TestModule, Monitor, Suite, Usage, Workload,
                              RolloutPolicy, ApprovalPolicy, SettingsBody, Placement, TemplateBody, Targets,
                              Pipeline, Attachment, Environment>;

static_assert(std::variant_size_v<SpecBody> == core::kSpecKindCount, "one body alternative per kind");
static_assert(std::variant_size_v<SettingsBody> == kSettingsNames.size(), "one settings type per name");

inline SpecKind spec_body_kind(const SpecBody& body) { return static_cast<SpecKind>(body.index()); }

// Reads the `spec` value of a document of `kind` whose metadata name is `name` (an absent `spec`
// is handed over as an empty table). Fails with one message; the caller prefixes "spec: ". A
// Settings name outside `kSettingsNames` fails with "unknown Settings object \"<name>\"; expected
// one of telegraf, elastic-agent, …".
Result<SpecBody> read_spec_body(SpecKind kind, std::string_view name, const json::Value& spec);

}  // namespace tav::spec
