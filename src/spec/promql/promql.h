// Checking texts of the Prometheus query language (PromQL): alert expressions of templates and the
// alert rules rendered from them must be expressions that Prometheus accepts.
//
// The check parses the text and applies the rules that Prometheus's own parser applies before any
// evaluation: operator precedence and modifiers (`bool`, `on`/`ignoring`, `group_left`/
// `group_right` with or without labels), aggregations with `by`/`without` before or after their
// arguments, the value types of function arguments and aggregation parameters, range selectors
// only on series selectors, subqueries (`[5m:]`, `[1h:5m]`) only on instant vectors, `offset` and
// `@` only on selectors and subqueries, durations above zero with their units in order
// (`1h30m`), label matchers whose regular expressions compile (RE2, Prometheus's dialect, anchored
// at both ends) and series selectors with at least one matcher that does not match the empty
// text. Nothing is evaluated and the parse result is dropped.
//
// Limits: texts of at most `kMaxPromqlBytes` bytes, parentheses, calls and operators nested at
// most `kMaxPromqlDepth` levels; the text must be UTF-8. The first fault is reported as
// "line L, column C: <what>" (both 1-based, columns counted in characters); the wording is ours.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tav::spec {

inline constexpr std::size_t kMaxPromqlBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxPromqlDepth = 256;

// Succeeds when `text` is one PromQL expression; otherwise fails with the first fault.
Result<void> check_promql(std::string_view text);

// Nothing when `text` is one PromQL expression, otherwise the message of `check_promql`.
std::optional<std::string> promql_parse_error(std::string_view text);

}  // namespace tav::spec
