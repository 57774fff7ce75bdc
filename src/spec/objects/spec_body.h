// The typed body of a specification document: its `spec` table read by the object type of its
// kind.
//
// Most kinds are read whole by the object type of the same name (a failure is the read error's
// text: "<path>: <message>", or the message alone at the top). A Settings document's metadata
// name chooses its type. Layer, Route and Template bodies are read key by key: the values below
// go through the object readers, a failure prefixed with the key ("useDefaults: …",
// "usableBy.teams: …", "tagsFromLabels: … (a table of tag name = label key)"); the rest of those
// bodies is read by the document validator.
//
// A kind that is read whole joins by one entry in the kind table of spec_body.cpp (and its type
// in `SpecBody`); a settings type by one entry in the settings table there.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "spec/objects/agent_settings.h"
#include "spec/objects/environment.h"
#include "spec/objects/param.h"
#include "spec/objects/pipeline.h"
#include "spec/objects/placement.h"
#include "spec/objects/platform_settings.h"
#include "spec/objects/rollout.h"
#include "spec/objects/secret.h"
#include "spec/objects/spec_kind.h"
#include "spec/objects/suite.h"
#include "spec/objects/targets.h"
#include "spec/objects/template_use.h"
#include "spec/objects/test.h"
#include "spec/objects/usage.h"
#include "spec/objects/workload.h"

namespace tav::spec {

struct LayerBody {
  UseDefaults use_defaults;
  std::map<std::string, std::string> tags_from_labels;  // tag name -> label key
  std::vector<std::string> routes;
  std::map<std::string, Use> uses;
  friend bool operator==(const LayerBody&, const LayerBody&) = default;
};

struct RouteBody {
  std::vector<std::string> teams;  // usableBy.teams
  friend bool operator==(const RouteBody&, const RouteBody&) = default;
};

struct TemplateBody {
  std::vector<std::string> teams;  // usableBy.teams
  std::map<std::string, Param> params;
  std::map<std::string, Alert> alerts;
  friend bool operator==(const TemplateBody&, const TemplateBody&) = default;
};

using SpecBody =
    std::variant<LayerBody, RouteBody, TemplateBody, Secret, Test, TestModule, Monitor, Suite, Environment,
                 Usage, Workload, RolloutPolicy, ApprovalPolicy, Placement, Targets, Pipeline, Attachment,
                 TestSettings, AlloySettings, UsageSettings, VectorSettings, ElasticSettings,
                 AlertingSettings, LogstashSettings, TelegrafSettings, AssistantSettings, RetentionSettings>;

// Reads the `spec` value of a document of `kind` whose metadata name is `name` (an absent `spec`
// is handed over as an empty table). Fails with one message; the caller prefixes "spec: ".
Result<SpecBody> read_spec_body(SpecKind kind, std::string_view name, const json::Value& spec);

}  // namespace tav::spec
