// Requirements on semantic versions, as a Layer's `agentVersions` writes them: comparators joined
// by commas, all of which a version must meet (">=1.30, <2", "~1.2", "1.x", "*").
//
// A comparator is an optional operator (=, >, >=, <, <=, ~, ^; none means ^) and a version of one to
// three numbers; a number left out, or written *, x or X, stands for any. A pre-release ("-rc.1")
// needs all three numbers; build metadata ("+b1") has no place in a requirement. Numbers carry no
// leading zeros and fit 64 bits. Blanks may stand around operators and comparators, not inside a
// version. At most 32 comparators.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tav::spec {

enum class VersionOp { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret };

struct VersionComparator {
  VersionOp op = VersionOp::Caret;
  std::optional<std::uint64_t> major;  // none: the wildcard "*"
  std::optional<std::uint64_t> minor;  // none: left out or a wildcard
  std::optional<std::uint64_t> patch;
  std::string pre_release;  // without its "-"; empty when none
  friend bool operator==(const VersionComparator&, const VersionComparator&) = default;
};

struct VersionRequirement {
  std::vector<VersionComparator> comparators;  // at least one
  friend bool operator==(const VersionRequirement&, const VersionRequirement&) = default;
};

// A Layer's `agentVersions`: the text exactly as written, and what it requires.
struct AgentVersions {
  std::string text;
  VersionRequirement requirement;
  friend bool operator==(const AgentVersions&, const AgentVersions&) = default;
};

inline constexpr std::size_t kMaxVersionComparators = 32;

// The requirement `text` states. Fails with the first fault, such as "empty version requirement",
// "empty comparator after \",\"", "invalid minor version number \"x1\"", "leading zero in major
// version number \"01\"" or "a pre-release needs major.minor.patch".
Result<VersionRequirement> parse_version_requirement(std::string_view text);

// `parse_version_requirement` of a Layer's `agentVersions`; fails with "agentVersions <text>:
// <requirement's message>", the text quoted.
Result<AgentVersions> parse_agent_versions(std::string_view text);

}  // namespace tav::spec
