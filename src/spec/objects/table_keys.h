// Two small readers shared by the readers of a document's top level, of the bodies read key by key
// (Layer, Route, Template) and of instances.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/input.h"

namespace tav::spec {

// `value` itself when it is a table whose every key is one of `allowed` (exact bytes). Fails with
// "expected a table", or with "unknown field \"<key>\"" (the key quoted) for the first stranger in
// ascending key order.
Result<const json::Value*> check_table_keys(const json::Value& value,
                                            std::span<const std::string_view> allowed);

// The teams of the `usableBy` table of a `spec` table: empty when there is no `usableBy` or it has no
// `teams`. Fails with the message of `check_table_keys` (the one key allowed is "teams"), or with
// "usableBy.teams: <reader's message>" (an element's fault placed as "[0]: …").
Result<std::vector<std::string>> read_usable_by(const json::Value& spec);

}  // namespace tav::spec
