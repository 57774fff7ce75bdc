// The kinds of specification documents, written and matched by name (case-sensitive).
#pragma once

#include <array>
#include <string_view>

#include "base/error.h"

namespace tav::spec {

enum class SpecKind {
  Layer,
  Route,
  Secret,
  Test,
  TestModule,
  Monitor,
  Suite,
  Usage,
  Workload,
  RolloutPolicy,
  ApprovalPolicy,
  Settings,
  Placement,
  Template,
  Targets,
  Pipeline,
  Attachment,
  Environment,
};

inline constexpr std::array<std::string_view, 18> kSpecKindNames = {
    "Layer",     "Route",    "Secret",   "Test",          "TestModule",     "Monitor",
    "Suite",     "Usage",    "Workload", "RolloutPolicy", "ApprovalPolicy", "Settings",
    "Placement", "Template", "Targets",  "Pipeline",      "Attachment",     "Environment",
};

std::string_view spec_kind_name(SpecKind kind);

// The kind named exactly `text`. Fails with "unknown SpecKind \"<text>\"", the text quoted.
Result<SpecKind> spec_kind_from_str(std::string_view text);

}  // namespace tav::spec
