#include "agent/service/held_results.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "agent/cases/cases_state.h"
#include "agent/service/service_log.h"
#include "agent/spool/result_evidence.h"
#include "agent/wire/logged_text.h"
#include "base/async/race.h"
#include "base/async/task_set.h"
#include "base/async/timeout.h"
#include "base/log/output.h"

namespace tav::agent::service {

namespace asio = boost::asio;

namespace {

struct HeldResult {
  runner::api::RunResult result;
  // Set once the server has answered for it; else why it is not stored.
  bool answered = false;
  std::string failure = "the stop's grace ended before it was posted";
};

// What a log line names of a held result.
std::string held_result_names(const runner::api::RunResult& result) {
  std::string names = fmt::format("run_id={}", result.run_id.to_string());
  if (result.case_id)
    names += fmt::format(" case={} attempt={}", result.case_id->to_string(), result.attempt.value_or(0));
  if (result.monitor) names += fmt::format(" monitor={}", wire::logged_text(*result.monitor));
  return names;
}

// Posts one held result; the server's request for it without its evidence is answered once.
// Leaves its progress in `one`, which outlives a cut-short post.
asio::awaitable<void> post_held(const client::AgentClient& client, const std::string& token,
                                HeldResult& one) {
  for (int attempt = 0; attempt < 2 && !one.answered; ++attempt) {
    std::vector<runner::api::RunResult> posting{one.result};
    auto posted = co_await client.post_results(token, std::move(posting));
    if (!posted) {
      // A post that the grace's end cut short keeps the grace as its reason, whatever the request
      // was doing then (connecting, or reading the answer).
      const bool cut_short = co_await async::stop_requested();
      const auto* transport = std::get_if<client::TransportError>(&posted.error().kind);
      if (!cut_short && (!transport || transport->failure != client::TransportFailure::Cancelled))
        one.failure = posted.error().text();
      co_return;
    }
    const auto& items = posted.value().items;
    const auto receipt = std::find_if(items.begin(), items.end(), [&](const wire::Receipt& item) {
      return item.run_id == one.result.run_id;
    });
    if (receipt == items.end()) {
      one.failure = "the answer does not name the result";
      co_return;
    }
    switch (wire::receipt_action(*receipt)) {
      case wire::ReceiptAction::Settled:
        one.answered = true;
        break;
      case wire::ReceiptAction::GiveUp:
        // Refused for good: the server has answered for it, and a later post would be refused too.
        one.answered = true;
        service_log().warn("result rejected at the stop {}", held_result_names(one.result));
        break;
      case wire::ReceiptAction::ResendWithoutEvidence:
        if (!spool::has_evidence(one.result)) {
          one.failure = "the server asked for it without its evidence, which it no longer has";
          co_return;
        }
        spool::clear_evidence(one.result);
        break;
    }
  }
}

// One of the posts that go on at once: takes the next held result that no post has taken, until
// none is left or the stop's grace ends. The posts share `next` on the strand that runs them side
// by side.
asio::awaitable<void> post_lane(client::AgentClient client, std::string token,
                                std::shared_ptr<std::vector<HeldResult>> held,
                                std::shared_ptr<std::size_t> next) {
  while (*next < held->size()) {
    HeldResult& one = (*held)[(*next)++];
    bool ended = false;
    try {
      co_await post_held(client, token, one);
    } catch (...) {
      // The grace's end, met in a wait: what is not posted is named as lost.
      ended = true;
    }
    if (ended) co_return;
    const bool stopping = co_await async::stop_requested();
    if (stopping) co_return;
  }
}

}  // namespace

asio::awaitable<void> post_held_results(client::AgentClient client, std::string token,
                                        std::shared_ptr<ServiceShared> shared,
                                        std::shared_ptr<cases::CasesState> cases,
                                        std::shared_ptr<const time::Clock> clock) {
  auto held = std::make_shared<std::vector<HeldResult>>();
  if (cases) {
    auto taking = cases::with_spool(cases, [](spool::Spool& spool) {
      // What the disk takes now waits there for the next start, whatever the server does; only the
      // rest is posted within the grace.
      spool.keep_held_on_disk();
      std::vector<runner::api::RunResult> results;
      for (const Uuid& run_id : spool.memory_run_ids()) {
        if (auto loaded = spool.load(run_id)) results.push_back(std::move(*loaded));
      }
      return results;
    });
    auto taken = co_await std::move(taking);
    if (taken) {
      for (auto& result : *taken) held->push_back(HeldResult{std::move(result)});
    }
  }
  for (;;) {
    auto batch = shared->outbox.take_batch(kOutboxMaxResults, UINT64_MAX);
    if (batch.empty()) break;
    for (auto& result : batch) {
      shared->outbox.remove(result.run_id);
      held->push_back(HeldResult{std::move(result)});
    }
  }
  if (held->empty()) co_return;
  service_log().info("posting the results held in memory before the stop results={}", held->size());
  // Side by side: a post that the server holds leaves the grace to the others.
  auto next = std::make_shared<std::size_t>(0);
  static_assert(kStopPostsAtOnce == 3);
  auto posting = async::together(post_lane(client, token, held, next), post_lane(client, token, held, next),
                                 post_lane(client, token, held, next));
  (void)co_await async::with_timeout(*clock, std::move(posting), kStopPostGrace);
  for (const HeldResult& one : *held) {
    if (one.answered) continue;
    // The reason is the client's text, whose server parts are already quoted, or the stop's own.
    service_log().error("a result held in memory is lost at the stop: {} {}", one.failure,
                        held_result_names(one.result));
  }
}

}  // namespace tav::agent::service
