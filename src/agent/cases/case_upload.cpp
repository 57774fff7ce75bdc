/*
 * Posts spooled results to the server one at a time and acts on each receipt. A round takes the
 * first run id of the strand's spool view, loads that result on the blocking pool, posts it, and
 * passes the receipt to further spool work that removes the entry or strips its evidence. That
 * work also refreshes the view, which moves the loop on to the next id. After a failed post the
 * entry stays, and the loop backs off before it tries again.
 */
#include "agent/cases/case_upload.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/cases/cases_log.h"
#include "agent/client/backoff.h"
#include "agent/spool/result_evidence.h"
#include "base/async/task_set.h"
#include "base/async/timeout.h"
#include "base/json/record.h"
#include "base/log/output.h"

namespace tav::agent::cases {

namespace asio = boost::asio;

namespace {

std::string upload_reason_text(const std::optional<wire::ReceiptReason>& reason) {
  return reason ? std::string(json::enum_name(*reason)) : std::string();
}

std::string upload_case_text(const std::optional<Uuid>& case_id) {
  return case_id ? fmt::format("Some({})", case_id->to_string()) : std::string("None");
}

// Acts on the receipt of the posted result; on the blocking pool, in the spool's turn.
void upload_settle(spool::Spool& spool, const wire::Receipt& receipt, const std::optional<Uuid>& case_id) {
  const std::string run_id = receipt.run_id.to_string();
  switch (wire::receipt_action(receipt)) {
    case wire::ReceiptAction::Settled:
      cases_log().info("case result uploaded run_id={} case={} status={}", run_id, upload_case_text(case_id),
                       json::enum_name(receipt.status));
      spool.remove(receipt.run_id);
      return;
    case wire::ReceiptAction::ResendWithoutEvidence:
      cases_log().warn("case evidence rejected; resending the result without it run_id={} reason={}", run_id,
                       upload_reason_text(receipt.reason));
      spool.drop_evidence(receipt.run_id);
      return;
    case wire::ReceiptAction::GiveUp:
      cases_log().warn("case result rejected; dropping it run_id={} case={} reason={}", run_id,
                       upload_case_text(case_id), upload_reason_text(receipt.reason));
      spool.remove(receipt.run_id);
      return;
  }
}

}  // namespace

asio::awaitable<void> upload_case_results(std::shared_ptr<CasesState> state) {
  // Failures in a row: this feeds the back-off and returns to 0 once a receipt is acted on.
  std::uint32_t attempts = 0;
  for (;;) {
    if (state->spool_view.run_ids.empty()) {
      auto woken =
          co_await async::with_timeout(*state->clock, state->upload_notify.wait(), kCaseUploadIdleWait);
      // A timeout only ends this idle round and the view is looked at again; another error ends
      // the loop.
      if (!woken && woken.error() != asio::error::timed_out) co_return;
      continue;
    }
    // A copy, since spool work can replace the view, and its vector with it, while this coroutine
    // is suspended.
    const Uuid run_id = state->spool_view.run_ids.front();
    // Spool work that reads or changes the disk runs on the blocking pool.
    auto loading = with_spool(state, [run_id](spool::Spool& spool) { return spool.load(run_id); });
    auto load_done = co_await std::move(loading);
    if (!load_done) co_return;  // cancelled
    std::optional<runner::api::RunResult> loaded = std::move(*load_done);
    // Nothing to post under this id. The load has already refreshed the view, so the next round
    // does not rely on the old list.
    if (!loaded) {
      state->change_notify.notify();
      continue;
    }
    // Both facts are read before the result is moved into the post, as the answer is judged by
    // them.
    const bool had_evidence = spool::has_evidence(*loaded);
    const std::optional<Uuid> case_id = loaded->case_id;
    std::vector<runner::api::RunResult> posting;
    posting.push_back(std::move(*loaded));
    loaded.reset();
    auto posted = co_await state->client.post_results(state->runner_token, std::move(posting));

    std::optional<client::ClientError> failure;
    if (!posted) {
      const auto* status = posted.error().status();
      // The request was too large. With evidence, the result is stripped and posted again at once,
      // without a back-off; without evidence there is nothing left to strip, so it counts as a
      // failure and waits.
      if (status && status->status == 413) {
        if (had_evidence) {
          auto dropping = with_spool(state, [run_id](spool::Spool& spool) {
            spool.drop_evidence(run_id);
            return true;
          });
          const auto dropped = co_await std::move(dropping);
          if (!dropped) co_return;
          continue;
        }
        failure = client::ClientError{client::TransportError{spool::evidence_refusal_text("HTTP 413")}};
      } else {
        failure = posted.error();
      }
    } else {
      const auto& items = posted.value().items;
      const auto receipt = std::find_if(items.begin(), items.end(),
                                        [&](const wire::Receipt& item) { return item.run_id == run_id; });
      if (receipt == items.end()) {
        failure = client::ClientError{client::TransportError{"the answer does not name the result"}};
      } else if (wire::receipt_action(*receipt) == wire::ReceiptAction::ResendWithoutEvidence &&
                 !had_evidence) {
        // Stripping again would change nothing and the loop would post without a pause; treated as
        // a failure, it waits first.
        failure = client::ClientError{
            client::TransportError{spool::evidence_refusal_text(upload_reason_text(receipt->reason))}};
      } else {
        attempts = 0;
        ++state->posts_answered;
        // The receipt is copied because the work may outlive this coroutine's frame, and with it
        // the answer that `receipt` points into.
        auto settling = with_spool(state, [settled = *receipt, case_id](spool::Spool& spool) {
          upload_settle(spool, settled, case_id);
          return true;
        });
        const auto settled_done = co_await std::move(settling);
        if (!settled_done) co_return;
        state->change_notify.notify();
        continue;
      }
    }

    ++attempts;
    const std::size_t spooled = state->spool_view.size;
    // A stop that broke off the post ends the loop here, before it is logged as a failure.
    if (co_await async::stop_requested()) co_return;
    cases_log().warn("posting case results: {} spooled={}", failure->text(), spooled);
    const auto delay = client::failure_wait(*failure, attempts, kCaseUploadBackoffCap, *state->clock);
    // A notify ends the wait early but leaves `attempts` as it is.
    auto woken = co_await async::with_timeout(*state->clock, state->upload_notify.wait(), delay);
    if (!woken && woken.error() != asio::error::timed_out) co_return;
  }
}

}  // namespace tav::agent::cases
