#include "agent/service/monitor_upload.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "agent/service/backoff.h"
#include "agent/service/service_log.h"
#include "agent/service/task_set.h"
#include "base/async/timeout.h"
#include "base/json/record.h"
#include "base/log/output.h"

namespace tav::agent {

namespace {

constexpr auto kUploadBackoffCap = std::chrono::seconds(60);

std::string reason_text(const std::optional<ReceiptReason>& reason) {
  return reason ? std::string(json::enum_name(*reason)) : std::string("none");
}

void settle(ResultOutbox& outbox, const Receipt& receipt) {
  if (receipt.status != ReceiptStatus::Rejected) {
    outbox.remove(receipt.run_id);
    return;
  }
  if (receipt.reason == ReceiptReason::EvidenceTooLarge || receipt.reason == ReceiptReason::EvidenceInvalid) {
    service_log().warn("evidence rejected; resending the result without it run_id={} reason={}",
                       receipt.run_id.to_string(), reason_text(receipt.reason));
    outbox.drop_evidence(receipt.run_id);
    return;
  }
  service_log().warn("result rejected run_id={} reason={}", receipt.run_id.to_string(),
                     reason_text(receipt.reason));
  outbox.remove(receipt.run_id);
}

}  // namespace

boost::asio::awaitable<void> upload_monitor_results(AgentClient client, std::string token,
                                                    std::shared_ptr<ServiceShared> shared) {
  std::uint32_t attempts = 0;
  std::size_t batch_limit = kUploadBatchResults;
  for (;;) {
    auto woken = co_await async::with_timeout(shared->outbox_notify.wait(), kUploadIdleWait);
    if (!woken && woken.error() != boost::asio::error::timed_out) co_return;
    for (;;) {
      std::vector<runner::RunResult> batch;
      {
        std::lock_guard guard(shared->outbox_mutex);
        shared->outbox.dropped += shared->outbox.expire(shared->clock->now());
        batch = shared->outbox.take_batch(batch_limit, kUploadBatchBytes);
      }
      if (batch.empty()) break;
      const Uuid first = batch.front().run_id;
      const std::size_t count = batch.size();
      std::vector<Uuid> posted_ids;
      for (const auto& result : batch) posted_ids.push_back(result.run_id);
      auto posted = co_await client.post_results(token, std::move(batch));
      if (posted) {
        attempts = 0;
        batch_limit = kUploadBatchResults;
        bool answered = false;
        {
          std::lock_guard guard(shared->outbox_mutex);
          for (const auto& receipt : posted.value().items) {
            settle(shared->outbox, receipt);
            answered = answered ||
                       std::find(posted_ids.begin(), posted_ids.end(), receipt.run_id) != posted_ids.end();
          }
        }
        // An answer that names none of the posted results would have them posted again at once,
        // for ever: they wait for the next wake-up instead.
        if (!answered) break;
        continue;
      }
      const auto* status = posted.error().status();
      if (status && status->status == 413) {
        if (count == 1) {
          std::lock_guard guard(shared->outbox_mutex);
          shared->outbox.drop_evidence(first);
        } else {
          batch_limit = 1;
        }
        continue;
      }
      ++attempts;
      std::size_t queued = 0;
      {
        std::lock_guard guard(shared->outbox_mutex);
        queued = shared->outbox.size();
      }
      service_log().warn("posting results: {} queued={}", posted.error().text(), queued);
      if (!co_await wait_for(failure_wait(posted.error(), attempts, kUploadBackoffCap, *shared->clock)))
        co_return;
      break;
    }
  }
}

}  // namespace tav::agent
