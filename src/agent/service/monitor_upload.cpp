#include "agent/service/monitor_upload.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "agent/client/backoff.h"
#include "agent/service/service_log.h"
#include "base/async/sleep.h"
#include "base/async/task_set.h"
#include "base/async/timeout.h"
#include "base/json/record.h"
#include "base/log/output.h"

namespace tav::agent::service {

namespace {

constexpr auto kUploadBackoffCap = std::chrono::seconds(60);

std::string reason_text(const std::optional<wire::ReceiptReason>& reason) {
  return reason ? std::string(json::enum_name(*reason)) : std::string("none");
}

// Acts on one receipt; false when it asks for the evidence to go but the result has none left:
// posting it again would only be refused again.
bool settle(ResultOutbox& outbox, const wire::Receipt& receipt) {
  switch (wire::receipt_action(receipt)) {
    case wire::ReceiptAction::Settled:
      outbox.remove(receipt.run_id);
      return true;
    case wire::ReceiptAction::ResendWithoutEvidence:
      if (!outbox.has_evidence(receipt.run_id)) return false;
      service_log().warn("evidence rejected; resending the result without it run_id={} reason={}",
                         receipt.run_id.to_string(), reason_text(receipt.reason));
      outbox.drop_evidence(receipt.run_id);
      return true;
    case wire::ReceiptAction::GiveUp:
      service_log().warn("result rejected run_id={} reason={}", receipt.run_id.to_string(),
                         reason_text(receipt.reason));
      outbox.remove(receipt.run_id);
      return true;
  }
  return true;
}

}  // namespace

boost::asio::awaitable<void> upload_monitor_results(client::AgentClient client, std::string token,
                                                    std::shared_ptr<ServiceShared> shared) {
  std::uint32_t attempts = 0;
  std::size_t batch_limit = kUploadBatchResults;
  for (;;) {
    auto woken = co_await async::with_timeout(*shared->clock, shared->outbox_notify.wait(), kUploadIdleWait);
    if (!woken && woken.error() != boost::asio::error::timed_out) co_return;
    for (;;) {
      shared->outbox.dropped += shared->outbox.expire(shared->clock->now());
      std::vector<runner::api::RunResult> batch = shared->outbox.take_batch(batch_limit, kUploadBatchBytes);
      if (batch.empty()) break;
      const Uuid first = batch.front().run_id;
      const std::size_t count = batch.size();
      std::vector<Uuid> posted_ids;
      for (const auto& result : batch) posted_ids.push_back(result.run_id);
      auto posted = co_await client.post_results(token, std::move(batch));
      std::optional<client::ClientError> failure;
      if (posted) {
        attempts = 0;
        ++shared->task_work.results_posted;
        batch_limit = kUploadBatchResults;
        bool answered = false;
        std::optional<wire::ReceiptReason> refused;
        for (const auto& receipt : posted.value().items) {
          if (!settle(shared->outbox, receipt)) refused = receipt.reason;
          answered =
              answered || std::find(posted_ids.begin(), posted_ids.end(), receipt.run_id) != posted_ids.end();
        }
        // An answer that names none of the posted results would have them posted again at once,
        // for ever: they wait for the next wake-up instead.
        if (!answered) break;
        if (!refused) continue;
        failure =
            client::ClientError{client::TransportError{spool::evidence_refusal_text(reason_text(refused))}};
      } else {
        const auto* status = posted.error().status();
        if (status && status->status == 413) {
          if (count > 1) {
            batch_limit = 1;
            continue;
          }
          if (shared->outbox.has_evidence(first)) {
            shared->outbox.drop_evidence(first);
            continue;
          }
          failure = client::ClientError{client::TransportError{spool::evidence_refusal_text("HTTP 413")}};
        } else {
          failure = posted.error();
        }
      }
      ++attempts;
      const std::size_t queued = shared->outbox.size();
      if (co_await async::stop_requested()) co_return;
      service_log().warn("posting results: {} queued={}", failure->text(), queued);
      const auto backoff = client::failure_wait(*failure, attempts, kUploadBackoffCap, *shared->clock);
      if (!co_await async::sleep_unless_stopped(*shared->clock, backoff)) co_return;
      break;
    }
  }
}

}  // namespace tav::agent::service
