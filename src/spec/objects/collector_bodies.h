// The bodies of Layer, Route and Template documents, which configure outside collector agents. They
// are read key by key from the `spec` table, each stopping at its first problem with one message:
//
//   Layer     precedence (signed 64-bit, required), agentKind (required), agentVersions (a version
//             requirement, kept with its text),
//             routes, selector (required; {} selects every host), tags (texts), tagsFromLabels,
//             upgradeTo (a version, elastic-agent only), useDefaults, uses, instances
//   Route     agentKind (required), usableBy, output (a table, required, kept as written)
//   Template  agentKind (required), usableBy, useTag, params, alerts, instances
//
// Stray keys are refused ("unknown field \"<key>\""); agentKind names an outside agent, never this
// one. Record values go through the object readers, their failure prefixed with the key
// ("useDefaults: …", "tagsFromLabels: … (a table of tag name = label key)"). Instances are those of
// instances.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "core/agent_kind.h"
#include "core/selector.h"
#include "spec/objects/instances.h"
#include "spec/objects/param.h"
#include "spec/objects/secret.h"
#include "spec/objects/template_use.h"
#include "spec/objects/version_requirement.h"

namespace tav::spec {

struct LayerBody {
  std::int64_t precedence = 0;
  core::AgentKind agent_kind = core::AgentKind::Telegraf;
  std::optional<AgentVersions> agent_versions;  // the requirement as written, and parsed
  std::vector<std::string> routes;
  core::Selector selector;
  std::map<std::string, std::string> tags;
  std::map<std::string, std::string> tags_from_labels;  // tag name -> label key
  std::optional<std::string> upgrade_to;                // a version, as written
  UseDefaults use_defaults;
  std::map<std::string, Use> uses;
  LayerInstances instances;
  friend bool operator==(const LayerBody&, const LayerBody&) = default;
};

struct RouteBody {
  core::AgentKind agent_kind = core::AgentKind::Telegraf;
  std::vector<std::string> teams;              // usableBy.teams
  json::Value output = json::Value::object();  // as written
  friend bool operator==(const RouteBody&, const RouteBody&) = default;
};

struct TemplateBody {
  core::AgentKind agent_kind = core::AgentKind::Telegraf;
  std::vector<std::string> teams;  // usableBy.teams
  std::optional<std::string> use_tag;
  std::map<std::string, Param> params;
  std::map<std::string, Alert> alerts;
  TemplateInstances instances;
  friend bool operator==(const TemplateBody&, const TemplateBody&) = default;
};

Result<LayerBody> read_layer_body(const json::Value& spec);
Result<RouteBody> read_route_body(const json::Value& spec);
Result<TemplateBody> read_template_body(const json::Value& spec);

// The `agentKind` of a Layer, Route or Template `spec` table. Fails with "missing agentKind" (absent
// or not a text), "unknown AgentKind \"<text>\"" or "agentKind tavolin-agent is configured by Test,
// Monitor and Usage objects".
Result<core::AgentKind> read_agent_kind(const json::Value& spec);

}  // namespace tav::spec
