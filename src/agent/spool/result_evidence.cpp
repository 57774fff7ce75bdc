/*
 * Measures and strips the evidence of a run result, which sits in one list on the result and one
 * on each step.
 */
#include "agent/spool/result_evidence.h"

#include <algorithm>

#include <fmt/format.h>

namespace tav::agent::spool {

std::uint64_t evidence_bytes(const runner::api::RunResult& result) {
  std::uint64_t total = 0;
  // Step lists add nothing: parts of 300 and 200 bytes give 500, whatever the steps list.
  for (const auto& evidence : result.evidence) total += evidence.bytes.size();
  return total;
}

void clear_evidence(runner::api::RunResult& result) {
  result.evidence.clear();
  // `clear` keeps the list's own capacity; this asks for that to be released too.
  result.evidence.shrink_to_fit();
  for (auto& step : result.steps) step.evidence.clear();
}

bool has_evidence(const runner::api::RunResult& result) {
  return !result.evidence.empty() ||
         std::any_of(result.steps.begin(), result.steps.end(),
                     [](const runner::api::Step& step) { return !step.evidence.empty(); });
}

std::string evidence_refusal_text(std::string_view why) {
  return fmt::format("the server refuses the result for its evidence ({}), but it has none left", why);
}

}  // namespace tav::agent::spool
