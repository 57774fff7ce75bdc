#include "agent/service/result_outbox.h"

#include <algorithm>
#include <chrono>

namespace tav::agent::service {

namespace {
constexpr auto kOutboxMaxAge = std::chrono::seconds(86'400);
}

std::size_t ResultOutbox::expire(time::Timestamp now) {
  const auto before = results_.size();
  std::erase_if(results_, [&](const runner::api::RunResult& result) {
    return result.started_at <= now && now - result.started_at >= kOutboxMaxAge;
  });
  return before - results_.size();
}

void ResultOutbox::push(runner::api::RunResult result, time::Timestamp now) {
  dropped += expire(now);
  while (results_.size() >= kOutboxMaxResults) {
    results_.pop_front();
    ++dropped;
  }
  results_.push_back(std::move(result));
  std::uint64_t total = 0;
  for (const auto& queued : results_) total += spool::evidence_bytes(queued);
  for (auto& queued : results_) {
    if (total <= kOutboxMaxEvidenceBytes) break;
    total -= spool::evidence_bytes(queued);
    spool::clear_evidence(queued);
  }
}

std::vector<runner::api::RunResult> ResultOutbox::take_batch(std::size_t count, std::uint64_t budget) const {
  std::vector<runner::api::RunResult> batch;
  std::uint64_t taken = 0;
  for (const auto& result : results_) {
    if (batch.size() >= count) break;
    const std::uint64_t bytes = spool::evidence_bytes(result);
    if (!batch.empty() && taken + bytes > budget) break;
    taken += bytes;
    batch.push_back(result);
  }
  return batch;
}

void ResultOutbox::remove(const Uuid& run_id) {
  std::erase_if(results_, [&](const runner::api::RunResult& result) { return result.run_id == run_id; });
}

void ResultOutbox::drop_evidence(const Uuid& run_id) {
  const auto found =
      std::find_if(results_.begin(), results_.end(),
                   [&](const runner::api::RunResult& result) { return result.run_id == run_id; });
  if (found != results_.end()) spool::clear_evidence(*found);
}

bool ResultOutbox::has_evidence(const Uuid& run_id) const {
  const auto found =
      std::find_if(results_.begin(), results_.end(),
                   [&](const runner::api::RunResult& result) { return result.run_id == run_id; });
  return found != results_.end() && agent::spool::has_evidence(*found);
}

}  // namespace tav::agent::service
