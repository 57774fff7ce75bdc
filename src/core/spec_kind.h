// The kinds of specification documents and the name rule of the objects they hold.
//
// A kind is written and matched by its name, exactly (case matters, nothing is trimmed): the `kind`
// key of a document, messages and the canonical text all use the same names.
#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace tav::core {

// In the order of `kSpecKindNames`.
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

inline constexpr std::size_t kSpecKindCount = 18;

// The names, indexed by the kind's position.
inline constexpr std::array<std::string_view, kSpecKindCount> kSpecKindNames = {
    "Layer",     "Route",    "Secret",   "Test",          "TestModule",     "Monitor",
    "Suite",     "Usage",    "Workload", "RolloutPolicy", "ApprovalPolicy", "Settings",
    "Placement", "Template", "Targets",  "Pipeline",      "Attachment",     "Environment",
};

std::string_view spec_kind_name(SpecKind kind);

// The kind named exactly `text`. Fails with "unknown SpecKind \"<text>\"", the text quoted.
Result<SpecKind> spec_kind_from_name(std::string_view text);

// Whether `name` may name an object of `kind`. A Secret's name is an identifier: one or more ASCII
// letters, digits and "_", with no upper length. Every other kind takes a lowercase DNS-style name:
// 1 to 253 bytes of a-z, 0-9, "." and "-", beginning and ending with a letter or a digit.
bool is_valid_name(SpecKind kind, std::string_view name);

}  // namespace tav::core

// A kind formats as its name: fmt::format("a {} must live under …", kind). No format spec is taken.
template <>
struct fmt::formatter<tav::core::SpecKind> {
  constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
  template <typename FormatContext>
  auto format(tav::core::SpecKind kind, FormatContext& context) const {
    const std::string_view name = tav::core::spec_kind_name(kind);
    return std::copy(name.begin(), name.end(), context.out());
  }
};
