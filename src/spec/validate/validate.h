// The validation of one specification document: the common checks and the rules of its kind.
//
// The kind table lives here, above both the rule kits it dispatches to (spec/rules and the template
// kit, which itself stands on the rules' frame), so that every dependency points one way. A new
// kind's rules get their line in the table in validate.cpp, in kind order:
//
//   &kind_rules<Suite, &check_suite>,
#pragma once

#include <string_view>
#include <vector>

#include "spec/objects/document.h"
#include "spec/rules/finding.h"

namespace tav::spec {

// Every finding of `document`, in the order the rules made them (common checks first: name, owner,
// directory, labels).
std::vector<Finding> spec_validate(std::string_view path, const SpecDocument& document);

// The directory that documents of `kind` live under, such as "tests/" or "policies/rollout/".
std::string_view kind_directory(SpecKind kind);

}  // namespace tav::spec
