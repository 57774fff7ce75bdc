// The two things the posting side does with a result's evidence: count its bytes, and strip it
// so that the result can go out again without it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/api/run_result.h"

namespace tav::agent::spool {

// The byte length of a result's evidence parts (its JSON not counted); 0 without evidence.
std::uint64_t evidence_bytes(const runner::api::RunResult& result);

// Empties the result's evidence list, freeing the bytes, and every step's evidence list.
void clear_evidence(runner::api::RunResult& result);

// True when the result or one of its steps still lists evidence.
bool has_evidence(const runner::api::RunResult& result);

// The failure of a post whose result the server refuses for its evidence (`why`: the receipt's
// reason or "HTTP 413") when the result has none left: posting it again at once would only be
// refused again, so the poster backs off as after any failed post.
std::string evidence_refusal_text(std::string_view why);

}  // namespace tav::agent::spool
