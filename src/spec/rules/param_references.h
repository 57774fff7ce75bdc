// Parameter references in the alert expressions of templates ("$param.<name>"), and PromQL string
// literals for the texts that alert rules quote. Whether an expression is PromQL at all is
// `promql_parse_error` (spec/promql/promql.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tav::spec {

// The name after each "$param." (case-sensitive), in order of occurrence and once per occurrence:
// the longest run of ASCII letters, digits and "_" that follows, possibly empty ("$param.x.y" names
// x; "$param." at the end names "").
std::vector<std::string> param_references(std::string_view text);

// `text` as a PromQL string literal: backslashes doubled, then double quotes escaped, between double
// quotes. Nothing else is escaped.
std::string promql_string(std::string_view text);

}  // namespace tav::spec
