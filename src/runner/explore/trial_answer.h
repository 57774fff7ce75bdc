// The answer of a trial run: its result as JSON with every kept evidence part inline (base64) and
// every page snapshot also as readable outline text.
#pragma once

#include <string>
#include <vector>

#include "base/json/value.h"
#include "runner/api/run_result.h"

namespace tav::runner::explore {

// "page: <url> <quoted title>", the page list and the outline of the snapshot document's tree.
std::string snapshot_evidence_text(const json::Value& document);

// One object per part: data (base64), kind, media_type, part, step and, for a snapshot whose data
// is JSON, its text.
json::Value inline_evidence(const std::vector<api::Evidence>& evidence);

// The result's JSON form with `evidence` replaced by `inline_evidence`.
json::Value trial_result_json(const api::RunResult& result);

}  // namespace tav::runner::explore
