// The monitor results that wait in memory for upload, oldest first.
//
// Limits: at most `kOutboxMaxResults` results (the oldest are pushed out and counted as dropped);
// results that started a day or more ago are removed and counted; the evidence of all queued results
// together stays within `kOutboxMaxEvidenceBytes` by clearing the evidence of the oldest first.
// Not synchronised: its owner keeps it behind a mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "agent/spool/result_evidence.h"
#include "base/time/timestamp.h"
#include "base/uuid.h"
#include "runner/api/run_result.h"

namespace tav::agent::service {

inline constexpr std::size_t kOutboxMaxResults = 100;
inline constexpr std::uint64_t kOutboxMaxEvidenceBytes = 67'108'864;
inline constexpr std::size_t kUploadBatchResults = 20;
inline constexpr std::uint64_t kUploadBatchBytes = 8'388'608;

class ResultOutbox {
 public:
  // Expires old results, makes room, appends `result`, then keeps the evidence within its bound.
  void push(runner::api::RunResult result, time::Timestamp now);
  // Removes the results that started a day or more before `now`; the number removed.
  std::size_t expire(time::Timestamp now);
  // Copies from the front: at most `count` results, and after the first none whose evidence would
  // pass `budget` bytes together with those already taken.
  std::vector<runner::api::RunResult> take_batch(std::size_t count, std::uint64_t budget) const;
  void remove(const Uuid& run_id);
  void drop_evidence(const Uuid& run_id);
  // True when the first queued result with that run id still carries evidence.
  bool has_evidence(const Uuid& run_id) const;

  std::size_t size() const { return results_.size(); }
  // Results removed without upload and not yet reported by a check-in.
  std::uint64_t dropped = 0;

 private:
  std::deque<runner::api::RunResult> results_;
};

}  // namespace tav::agent::service
