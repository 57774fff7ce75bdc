#include <algorithm>
#include <exception>
#include <utility>

#include "agent/client/backoff.h"
#include "agent/explore/explore_context.h"
#include "base/async/sleep.h"
#include "base/async/task_set.h"
#include "base/log/output.h"

namespace tav::agent::explore {

namespace asio = boost::asio;

namespace {

spdlog::logger& poll_log() { return log::logger("tavolin_agent::explore"); }

constexpr std::uint32_t kAnswerAttempts = 5;

// The wait after the n-th failed poll in a row: the server's Retry-After (at least 1 s, never
// overflowing), else 2, 4, 8, 16, then 32 s.
std::chrono::steady_clock::duration explore_poll_wait(const client::ClientError& error,
                                                      std::uint32_t failures) {
  if (const auto* status = error.status(); status && status->retry_after) {
    return client::retry_after_wait(*status->retry_after);
  }
  return std::chrono::seconds(std::uint64_t{1} << std::min<std::uint32_t>(failures, 5));
}

}  // namespace

asio::awaitable<void> post_explore_answer(const ExploreContext& context, Uuid request, json::Value answer) {
  for (std::uint32_t attempt = 0; attempt < kAnswerAttempts; ++attempt) {
    auto posted = co_await context.client.post_explore_answer(context.token, request, answer);
    if (posted) co_return;
    const client::ClientError& error = posted.error();
    const client::StatusError* status = error.status();
    if (status && status->status >= 400 && status->status <= 499 && status->status != 429) {
      poll_log().warn("exploration answer rejected: {} request={}", error.text(), request.to_string());
      co_return;
    }
    poll_log().warn("exploration answer: {} request={}", error.text(), request.to_string());
    const std::chrono::steady_clock::duration wait = std::chrono::seconds(std::uint64_t{1} << attempt);
    if (!co_await async::sleep_unless_stopped(*context.options.clock, wait)) co_return;
  }
}

asio::awaitable<void> explore_poll_loop(std::shared_ptr<ExploreContext> context) {
  client::FailureLog failures;
  for (;;) {
    auto sweeping = sweep_ended_sessions(context);
    co_await async::run_to_end(std::move(sweeping));
    auto sessions = explore_session_ids(*context);
    auto live = context->hub ? context->hub->open_views() : std::nullopt;
    const std::uint32_t capacity = wire::explore_capacity(context->options.sessions, sessions.size());
    std::string body = wire::write_explore_poll_request(std::move(sessions), capacity, std::move(live));
    const auto sent = context->options.clock->monotonic_now();
    auto polling = context->client.post_explore_poll(context->token, std::move(body));
    auto polled = co_await std::move(polling);
    if (!polled) {
      if (co_await async::stop_requested()) co_return;
      if (failures.count(&polled.error())) poll_log().warn("exploration poll: {}", polled.error().text());
      const auto wait = explore_poll_wait(polled.error(), failures.failures());
      if (!co_await async::sleep_unless_stopped(*context->options.clock, wait)) co_return;
      continue;
    }
    failures.succeeded();
    if (context->options.poll_answered) context->options.poll_answered();
    wire::ExplorePoll answer = std::move(polled).value();
    if (context->hub) context->hub->apply_watch(answer.watch);
    for (auto& request : answer.requests) {
      if (auto op = wire::explore_op_from_name(request.op);
          op && (op.value() == wire::ExploreOp::Open || op.value() == wire::ExploreOp::Try)) {
        context->pending.insert(request.session);
      }
      context->requests.spawn("exploration request", serve_explore_request(context, std::move(request)));
    }
    // A server that answers at once with nothing, instead of holding the poll open, is not polled
    // again before the floor has passed since the poll was sent.
    if (answer.requests.empty()) {
      const auto elapsed = context->options.clock->monotonic_now() - sent;
      if (elapsed < kExplorePollFloor) {
        const bool waited =
            co_await async::sleep_unless_stopped(*context->options.clock, kExplorePollFloor - elapsed);
        if (!waited) co_return;
      }
    }
  }
}

}  // namespace tav::agent::explore
