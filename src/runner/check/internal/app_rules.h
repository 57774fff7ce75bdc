// The script check's rules on `app` calls: the operation is part of the test API and fits the test's
// kind, literal selectors have a shape and fields the runner accepts, literal file names are among
// the test's files, a click names a known button, a desktop key press does not go to the Windows
// shell, and an assertion does not test a literal.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "runner/check/checker.h"
#include "runner/check/internal/findings.h"
#include "runner/check/script_lexer.h"

namespace tav::runner::check::internal {

// Adds the findings about the `app` token at `app_index` (not a property name). Without `kind` no
// kind finding is added; without `facts` no file finding. Findings carry the `app` token's line
// unless a rule names an element's own line.
void check_app_use(std::span<const ScriptToken> tokens, std::size_t app_index,
                   std::optional<api::EngineKind> kind, const ScriptFacts* facts, Findings& findings);

}  // namespace tav::runner::check::internal
