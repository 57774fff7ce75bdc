#include "agent/service/service_loop.h"

#include <utility>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/cases/case_dispatch.h"
#include "agent/client/backoff.h"
#include "agent/runs/task_set.h"
#include "agent/service/desktop_upkeep.h"
#include "agent/service/monitor_upload.h"
#include "agent/service/service_log.h"
#include "agent/spool/spool.h"
#include "agent/wire/enroll.h"
#include "base/log/output.h"
#include "base/path_text.h"
#include "base/text/utf8.h"

namespace tav::agent {

namespace asio = boost::asio;

namespace {

std::optional<State> state_from_environment(const ServiceSettings& settings,
                                            const EnvironmentLookup& environment) {
  auto token = environment("TAVOLIN_AGENT_TOKEN");
  auto instance = environment("TAVOLIN_INSTANCE_ID");
  if (!token || !instance || !text::is_valid_utf8(*token) || !text::is_valid_utf8(*instance))
    return std::nullopt;
  if (token->size() < 4 || !token->starts_with(kRunnerTokenPrefix)) return std::nullopt;
  return State{settings.server_url, *instance, *token};
}

// The wait until the next check-in, cut short by a session change. False when cancelled.
asio::awaitable<bool> wait_for_checkin_or_session(std::chrono::milliseconds delay,
                                                  std::shared_ptr<async::Notify> session_change) {
  if (!session_change) co_return co_await wait_for(delay);
  using namespace asio::experimental::awaitable_operators;
  auto slept = wait_for(delay);
  auto woken = session_change->wait();
  auto raced = co_await (std::move(slept) || std::move(woken));
  if (raced.index() == 0) co_return std::get<0>(raced);
  co_return static_cast<bool>(std::get<1>(raced));
}

}  // namespace

asio::awaitable<std::optional<State>> obtain_enrolment(const ServiceSettings& settings,
                                                       const AgentClient& client,
                                                       const ServiceContext& context) {
  auto stored = read_state_file(settings.state_dir);
  if (!stored) service_log().error("state: {}", stored.error().text());
  if (stored && stored.value()) {
    const State& state = *stored.value();
    if (state.server_url == settings.server_url) co_return state;
    // The runner token belongs to the server that issued it; it is never sent to another one.
    for (;;) {
      service_log().error(
          "state.json holds an enrollment with another server: its runner token is sent to no other server; "
          "remove {} to enroll with the configured server, or set server_url back enrolled={} configured={}",
          path_to_utf8(settings.state_dir / "state.json"), state.server_url, settings.server_url);
      if (!co_await wait_for(kNoTokenWait)) co_return std::nullopt;
    }
  }
  if (auto handed = state_from_environment(settings, context.environment)) {
    if (auto saved = write_state_file(settings.state_dir, *handed); !saved) {
      service_log().warn("state: {}", saved.error().text());
    }
    co_return handed;
  }
  std::uint32_t attempts = 0;
  for (;;) {
    if (!settings.enrollment_token) {
      service_log().error(
          "not enrolled and no enrollment token configured (enrollment_token, --enrollment-token or "
          "TAVOLIN_ENROLLMENT_TOKEN)");
      if (!co_await wait_for(kNoTokenWait)) co_return std::nullopt;
      continue;
    }
    EnrollRequest body =
        build_enroll_request(text::to_valid_utf8(context.hostname), context.engines->browser_status(),
                             context.engines->desktop_status());
    auto answer = co_await client.post_enroll(*settings.enrollment_token, std::move(body));
    if (!answer) {
      ++attempts;
      service_log().error("enrollment: {}", answer.error().text());
      if (!co_await wait_for(failure_wait(answer.error(), attempts, kEnrollBackoffCap, *context.clock))) {
        co_return std::nullopt;
      }
      continue;
    }
    const EnrollResponse& enrolled = answer.value();
    if (enrolled.pending_approval) service_log().info("enrolled; awaiting approval");
    State state{settings.server_url, enrolled.instance_id, enrolled.token};
    if (auto saved = write_state_file(settings.state_dir, state); !saved) {
      service_log().error("saving the enrollment state to {}: {}", path_to_utf8(settings.state_dir),
                          saved.error().text());
    }
    co_return state;
  }
}

asio::awaitable<Result<void>> run_service(ServiceSettings settings, ServiceContext context) {
  auto built = build_agent_client(settings.server_url, settings.tls);
  if (!built) co_return built.error();
  AgentClient client = std::move(built).value();
  const auto executor = co_await asio::this_coro::executor;

  if (auto probed = co_await context.engines->probe_browser_engine(); !probed) {
    service_log().error("chromium: {}", probed.error().text());
  }
  auto enrolment = co_await obtain_enrolment(settings, client, context);
  if (!enrolment) co_return ok();
  service_log().info("enrolled instance_id={}", enrolment->instance_id);
  if (!settings.live_view) service_log().info("live views are off (live_view = false)");

  auto shared = std::make_shared<ServiceShared>(enrolment->instance_id, context.engines, settings.concurrency,
                                                context.clock);
  shared->live = LiveHub::create(executor, settings.live_view, live_poster(client, enrolment->token),
                                 engines_desktop_note(context.engines));
  // Views outlive no service: leaving it closes them (their posting tasks end).
  const LiveViewsCloser closer{shared->live};
  ServiceLoop loop(std::move(settings), client, std::move(*enrolment), shared, executor);
  loop.service_tasks.spawn("monitor result upload",
                           upload_monitor_results(client, loop.enrolment.token, shared));
  loop.service_tasks.spawn("desktop upkeep", keep_desktop(context.engines));
  // Opened before any case runs; results spooled by an earlier run of the service are posted again.
  loop.cases = new_cases_state(client, loop.enrolment.token, context.engines, loop.settings.case_concurrency,
                               open_spool(loop.settings.state_dir), context.clock);
  loop.cases->live = shared->live;
  bool cases_started = false;
  loop.usage_sources = context.usage_sources;
  co_await resume_applied_config(loop);
  if (context.exploration) {
    loop.service_tasks.spawn("exploration poll", context.exploration(client, loop.enrolment.token, shared));
  }

  for (;;) {
    const CheckinOutcome outcome = co_await checkin_cycle(loop);
    std::chrono::milliseconds delay{0};
    if (outcome.next_checkin_s && !cases_started) {
      // No case is polled for before the server has heard from the runner once.
      cases_started = true;
      loop.service_tasks.spawn("cases", run_cases(loop.cases));
    }
    if (outcome.next_checkin_s) {
      delay = checkin_delay(*outcome.next_checkin_s);
    } else {
      delay = failure_wait(*outcome.error, loop.checkin_failures, kCheckinBackoffCap, *context.clock);
    }
    if (!co_await wait_for_checkin_or_session(delay, context.session_change)) break;
  }
  co_await stop_usage(loop);
  co_return ok();
}

}  // namespace tav::agent
