#include "agent/service/service_loop.h"

#include <exception>
#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/cases/case_dispatch.h"
#include "agent/cases/case_upload.h"
#include "agent/client/backoff.h"
#include "agent/service/desktop_upkeep.h"
#include "agent/service/held_results.h"
#include "agent/service/monitor_upload.h"
#include "agent/service/service_log.h"
#include "agent/service/task_watch.h"
#include "agent/spool/spool.h"
#include "agent/wire/enroll.h"
#include "agent/wire/logged_text.h"
#include "base/async/blocking.h"
#include "base/async/notify.h"
#include "base/async/race.h"
#include "base/async/runtime.h"
#include "base/async/sleep.h"
#include "base/async/task_set.h"
#include "base/log/output.h"
#include "base/path_text.h"
#include "base/text/utf8.h"

namespace tav::agent::service {

namespace asio = boost::asio;

namespace {

std::optional<config::State> state_from_environment(const ServiceSettings& settings,
                                                    const config::EnvironmentLookup& environment) {
  auto token = environment("TAVOLIN_AGENT_TOKEN");
  auto instance = environment("TAVOLIN_INSTANCE_ID");
  if (!token || !instance || !text::is_valid_utf8(*token) || !text::is_valid_utf8(*instance))
    return std::nullopt;
  if (token->size() < 4 || !token->starts_with(kRunnerTokenPrefix)) return std::nullopt;
  return config::State{settings.server_url, *instance, *token};
}

// Ends when the desktop's session state or its holder differs from what the check-in reported,
// looking every `every`; never when the report carried no desktop or no session state. False when
// cancelled.
asio::awaitable<bool> watch_desktop(std::shared_ptr<const time::Clock> clock,
                                    std::shared_ptr<runs::Engines> engines,
                                    std::optional<ReportedDesktop> reported,
                                    std::chrono::steady_clock::duration every) {
  if (!reported || !reported->state) {
    // Nothing to watch: waits until cancelled.
    async::Notify never;
    (void)co_await never.wait();
    co_return false;
  }
  for (;;) {
    auto pause = async::sleep_unless_stopped(*clock, every);
    if (!co_await std::move(pause)) co_return false;
    engines->reassess_desktop();
    const wire::DesktopStatus now = engines->desktop_status();
    if (now.state != reported->state || engines->desktop_holder() != reported->holder) {
      service_log().debug("checking in: the desktop's state changed");
      co_return true;
    }
  }
}

// The wait until the next check-in, cut short by a session change or a change of the desktop.
// False when cancelled.
asio::awaitable<bool> wait_for_next_checkin(std::shared_ptr<const time::Clock> clock,
                                            std::chrono::milliseconds delay,
                                            std::shared_ptr<async::Notify> session_change,
                                            std::shared_ptr<runs::Engines> engines,
                                            std::optional<ReportedDesktop> reported,
                                            std::chrono::steady_clock::duration watch_every) {
  auto slept = async::sleep_unless_stopped(*clock, delay);
  auto watched = watch_desktop(clock, std::move(engines), std::move(reported), watch_every);
  if (!session_change) {
    auto raced = co_await async::race(std::move(slept), std::move(watched));
    co_return std::visit([](bool value) { return value; }, raced);
  }
  auto woken = [](std::shared_ptr<async::Notify> notify) -> asio::awaitable<bool> {
    const bool notified = static_cast<bool>(co_await notify->wait());
    if (notified) service_log().debug("waking up checkin loop after Windows session change event");
    co_return notified;
  }(std::move(session_change));
  auto raced = co_await async::race(std::move(slept), std::move(watched), std::move(woken));
  co_return std::visit([](bool value) { return value; }, raced);
}

// The pause after a step or a task of the service ended by an exception: logs it, with the wait,
// and waits the back-off of the `attempts`-th failure in a row, up to `cap`. False when the service
// stops meanwhile.
asio::awaitable<bool> back_off_after_exception(std::string_view what, const std::exception_ptr& thrown,
                                               std::uint32_t attempts, std::chrono::seconds cap,
                                               const time::Clock& clock) {
  const auto backoff = client::retry_backoff(attempts, cap, clock);
  service_log().error("{} failed: {}; trying again in {} s", what,
                      wire::logged_text(async::internal::describe_exception(thrown)),
                      std::chrono::duration_cast<std::chrono::seconds>(backoff).count());
  co_return co_await async::sleep_unless_stopped(clock, backoff);
}

// Runs one step of the service until it ends without an exception. An exception (a library's
// check, a failed allocation, a filesystem error) ended the whole service: it is logged, and the step
// is tried again after a back-off that grows up to `cap`. None when the service stops during the
// back-off. An exception that comes with the service's stop (a cancelled wait) goes on as before:
// the stop ends the service.
template <typename T>
asio::awaitable<std::optional<T>> retried_step(std::string_view what, std::chrono::seconds cap,
                                               const time::Clock& clock,
                                               std::function<asio::awaitable<T>()> step) {
  for (std::uint32_t attempts = 1;; ++attempts) {
    std::exception_ptr thrown;
    try {
      auto running = step();
      T value = co_await std::move(running);
      co_return std::optional<T>(std::move(value));
    } catch (...) {
      thrown = std::current_exception();
    }
    if (co_await async::stop_requested()) std::rethrow_exception(thrown);
    if (!co_await back_off_after_exception(what, thrown, attempts, cap, clock)) co_return std::nullopt;
  }
}

// Runs a long-lived task of the service, started by `start`, for as long as the service runs. A
// task that ended by an exception was gone for the rest of the service's life, the service still
// checking in: it is logged and started again after the back-off of its failures in a row (what it
// had taken stays where it was, in the spool or the outbox). `work_done` counts the task's work: a
// task that did some since its last end counts as well again (`TaskWatch`). One that keeps failing
// goes on at its longest back-off and never ends the service. A task that ends by itself, or with
// the service's stop, is not started again.
asio::awaitable<void> watched_task(std::string what, std::shared_ptr<const time::Clock> clock,
                                   std::function<asio::awaitable<void>()> start,
                                   std::shared_ptr<TaskWatch> watch) {
  for (;;) {
    std::exception_ptr thrown;
    try {
      auto running = start();
      co_await std::move(running);
      co_return;
    } catch (...) {
      thrown = std::current_exception();
    }
    if (co_await async::stop_requested()) std::rethrow_exception(thrown);
    const std::string text = wire::logged_text(async::internal::describe_exception(thrown));
    const std::uint32_t failures = count_task_failure(*watch, what, text);
    if (failures == kTaskRestarts + 1) {
      service_log().error(
          "the {} keeps failing: it ended with an exception {} times in a row without doing its work; it is "
          "started again after its longest back-off, and the check-in reports it",
          what, failures);
    }
    if (!co_await back_off_after_exception(what, thrown, failures, kCheckinBackoffCap, *clock)) co_return;
  }
}

// Spawns a watched task in the service's set; `work_done` reads the count of its work.
void spawn_watched(ServiceLoop& loop, const std::string& what, std::shared_ptr<const time::Clock> clock,
                   std::function<asio::awaitable<void>()> start, std::function<std::uint64_t()> work_done) {
  watch_task(*loop.task_watch, what, std::move(work_done));
  loop.service_tasks.spawn(what, watched_task(what, std::move(clock), std::move(start), loop.task_watch));
}

// The steps of the service that have no value of their own, as steps that have one.
asio::awaitable<bool> applied_config_resumed(ServiceLoop& loop) {
  co_await resume_applied_config(loop);
  co_return true;
}

asio::awaitable<bool> usage_stopped(ServiceLoop& loop) {
  co_await stop_usage(loop);
  co_return true;
}

}  // namespace

asio::awaitable<std::optional<Enrolment>> obtain_enrolment(const ServiceSettings& settings,
                                                           const client::AgentClient& client,
                                                           const ServiceContext& context) {
  auto reading = async::run_blocking([dir = settings.state_dir] { return config::read_state_file(dir); });
  auto read = co_await std::move(reading);
  if (!read) co_return std::nullopt;  // cancelled
  auto& stored = *read;
  if (!stored) service_log().error("state: {}", stored.error().text());
  if (stored && stored.value()) {
    const config::State& state = *stored.value();
    if (state.server_url == settings.server_url) {
      Enrolment stored_enrolment{state, std::nullopt};
      co_return stored_enrolment;
    }
    // The runner token belongs to the server that issued it; it is never sent to another one.
    for (;;) {
      service_log().error(
          "state.json holds an enrollment with another server: its runner token is sent to no other server; "
          "remove {} to enroll with the configured server, or set server_url back enrolled={} configured={}",
          path_to_utf8(settings.state_dir / "state.json"), state.server_url, settings.server_url);
      if (!co_await async::sleep_unless_stopped(*context.clock, kNoTokenWait)) co_return std::nullopt;
    }
  }
  if (auto handed = state_from_environment(settings, context.environment)) {
    auto saving = async::run_blocking(
        [dir = settings.state_dir, state = *handed] { return config::write_state_file(dir, state); });
    auto saved = co_await std::move(saving);
    if (saved && !*saved) service_log().warn("state: {}", saved->error().text());
    // Not saved, it is handed over again at the next start.
    Enrolment handed_enrolment{*handed, std::nullopt};
    co_return handed_enrolment;
  }
  std::uint32_t attempts = 0;
  for (;;) {
    if (!settings.enrollment_token) {
      service_log().error(
          "not enrolled and no enrollment token configured (enrollment_token, --enrollment-token or "
          "TAVOLIN_ENROLLMENT_TOKEN)");
      if (!co_await async::sleep_unless_stopped(*context.clock, kNoTokenWait)) co_return std::nullopt;
      continue;
    }
    wire::EnrollRequest body =
        wire::build_enroll_request(text::to_valid_utf8(context.hostname), context.engines->browser_status(),
                                   context.engines->desktop_status());
    auto answer = co_await client.post_enroll(*settings.enrollment_token, std::move(body));
    if (!answer) {
      if (co_await async::stop_requested()) co_return std::nullopt;
      ++attempts;
      service_log().error("enrollment: {}", answer.error().text());
      const auto backoff = client::failure_wait(answer.error(), attempts, kEnrollBackoffCap, *context.clock);
      if (!co_await async::sleep_unless_stopped(*context.clock, backoff)) {
        co_return std::nullopt;
      }
      continue;
    }
    const wire::EnrollResponse& enrolled = answer.value();
    if (enrolled.pending_approval) service_log().info("enrolled; awaiting approval");
    config::State state{settings.server_url, enrolled.instance_id, enrolled.token};
    auto saving = async::run_blocking(
        [dir = settings.state_dir, state] { return config::write_state_file(dir, state); });
    auto saved = co_await std::move(saving);
    Enrolment obtained{std::move(state), std::nullopt};
    if (saved && !*saved) {
      service_log().error("saving the enrollment state to {}: {}", path_to_utf8(settings.state_dir),
                          saved->error().text());
      // Only memory holds it: the next start would enrol again as another runner.
      obtained.unsaved = saved->error().text();
    }
    co_return obtained;
  }
}

namespace {

asio::awaitable<void> check_in_until_stopped(ServiceLoop& loop, const ServiceContext& context);

asio::awaitable<Result<void>> serve(ServiceSettings settings, ServiceContext context) {
  auto built = client::build_agent_client(settings.server_url, settings.tls, context.clock);
  if (!built) co_return built.error();
  client::AgentClient client = std::move(built).value();
  const auto executor = co_await asio::this_coro::executor;

  if (auto probed = co_await context.engines->probe_browser_engine(); !probed) {
    // A stop during the browser's start ends the start: the stop was logged, and the start's end is
    // no failure of the browser.
    if (co_await async::stop_requested()) co_return ok();
    service_log().error("chromium: {}", probed.error().text());
  }
  auto enrolling = retried_step<std::optional<Enrolment>>(
      "enrollment", kEnrollBackoffCap, *context.clock,
      [&settings, &client, &context] { return obtain_enrolment(settings, client, context); });
  auto obtained = co_await std::move(enrolling);
  if (!obtained || !*obtained) co_return ok();
  auto& enrolment = *obtained;
  service_log().info("enrolled instance_id={}", enrolment->state.instance_id);
  if (!settings.live_view) service_log().info("live views are off (live_view = false)");

  auto shared = std::make_shared<ServiceShared>(enrolment->state.instance_id, context.engines,
                                                settings.concurrency, context.clock);
  shared->live =
      live::LiveHub::create(executor, settings.live_view, live::live_poster(client, enrolment->state.token),
                            runs::engines_desktop_note(context.engines));
  // Views outlive no service: leaving it closes them (their posting tasks end).
  const live::LiveViewsCloser closer{shared->live};
  ServiceLoop loop(std::move(settings), client, std::move(enrolment->state), shared, executor);
  loop.enrolment_unsaved = std::move(enrolment->unsaved);
  spawn_watched(
      loop, "monitor result upload", context.clock,
      [client, token = loop.enrolment.token, shared] {
        return upload_monitor_results(client, token, shared);
      },
      [shared] { return shared->task_work.results_posted; });
  spawn_watched(
      loop, "desktop upkeep", context.clock, [shared] { return keep_desktop(shared); },
      [shared] { return shared->task_work.desktop_upkeeps; });
  // Opened before any case runs; results spooled by an earlier run of the service are posted again.
  auto opening = retried_step<std::optional<spool::Spool>>(
      "opening the case results' spool", kCheckinBackoffCap, *context.clock, [&loop] {
        return async::run_blocking([dir = loop.settings.state_dir] { return spool::open_spool(dir); });
      });
  auto opened = co_await std::move(opening);
  if (!opened || !*opened) co_return ok();  // cancelled
  auto& spool = *opened;
  loop.cases = cases::new_cases_state(client, loop.enrolment.token, context.engines,
                                      loop.settings.case_concurrency, std::move(*spool), context.clock);
  loop.cases->live = shared->live;
  loop.usage_sources = context.usage_sources;
  auto resuming = retried_step<bool>("resuming the applied config", kCheckinBackoffCap, *context.clock,
                                     [&loop] { return applied_config_resumed(loop); });
  if (!co_await std::move(resuming)) co_return ok();
  if (context.exploration) {
    spawn_watched(
        loop, "exploration poll", context.clock,
        [exploration = context.exploration, client, token = loop.enrolment.token, shared] {
          return exploration(client, token, shared);
        },
        [shared] { return shared->task_work.exploration_polls; });
  }

  // The check-in loop ends with the service's stop, by the stop's cancellation when it meets it in a
  // wait; what ends it otherwise goes on to the caller.
  std::exception_ptr check_in_ended;
  try {
    auto checking_in = check_in_until_stopped(loop, context);
    co_await std::move(checking_in);
  } catch (...) {
    check_in_ended = std::current_exception();
  }
  // Read without awaiting another coroutine: once the stop has cancelled this one, such an await
  // throws at once.
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    // After the service's stop, whose cancellation ended the usage stop at its first wait (and so
    // its retry, unseen): the stop runs once, to its end, and a failure is logged with its text.
    co_await asio::this_coro::reset_cancellation_state();
    std::exception_ptr stop_failed;
    try {
      co_await stop_usage(loop);
    } catch (...) {
      stop_failed = std::current_exception();
    }
    if (stop_failed) {
      service_log().error("stopping the usage collection failed: {}",
                          wire::logged_text(async::internal::describe_exception(stop_failed)));
    }
    // What lives in memory only goes with the process: the uploads stop, and it is posted within the
    // stop's grace, or named as lost.
    loop.service_tasks.abort_all();
    // The monitor runs under way are let go of too, each named as abandoned: the engines close after
    // the service, and what a run would make of that is no result of its test.
    if (loop.shared->monitor_runs) loop.shared->monitor_runs->abort_all();
    auto keeping =
        post_held_results(loop.client, loop.enrolment.token, loop.shared, loop.cases, context.clock);
    co_await std::move(keeping);
    co_return ok();
  }
  if (check_in_ended) std::rethrow_exception(check_in_ended);
  auto stopping = retried_step<bool>("stopping the usage collection", kCheckinBackoffCap, *context.clock,
                                     [&loop] { return usage_stopped(loop); });
  (void)co_await std::move(stopping);
  co_return ok();
}

// Checks in at the server's interval until the service stops, and starts the case side after the
// first check-in that the server answered.
asio::awaitable<void> check_in_until_stopped(ServiceLoop& loop, const ServiceContext& context) {
  bool cases_started = false;
  for (;;) {
    auto cycle = retried_step<CheckinOutcome>("checkin", kCheckinBackoffCap, *context.clock,
                                              [&loop] { return checkin_cycle(loop); });
    const std::optional<CheckinOutcome> checked = co_await std::move(cycle);
    if (!checked) break;
    const CheckinOutcome& outcome = *checked;
    std::chrono::milliseconds delay{0};
    if (outcome.next_checkin_s && !cases_started) {
      // No case is polled for before the server has heard from the runner once.
      cases_started = true;
      // Watched one by one: a restart of the dispatch leaves the upload be, and the other way round.
      spawn_watched(
          loop, "case dispatch", context.clock, [cases = loop.cases] { return cases::dispatch_cases(cases); },
          [cases = loop.cases] { return cases->polls_answered; });
      spawn_watched(
          loop, "case result upload", context.clock,
          [cases = loop.cases] { return cases::upload_case_results(cases); },
          [cases = loop.cases] { return cases->posts_answered; });
    }
    if (outcome.next_checkin_s) {
      delay = client::checkin_delay(*outcome.next_checkin_s);
    } else {
      delay = client::failure_wait(*outcome.error, loop.checkin_failures, kCheckinBackoffCap, *context.clock);
    }
    auto waiting = wait_for_next_checkin(context.clock, delay, context.session_change, context.engines,
                                         outcome.desktop, kDesktopWatchEvery);
    if (!co_await std::move(waiting)) break;
  }
}

}  // namespace

asio::awaitable<Result<void>> run_service(ServiceSettings settings, ServiceContext context) {
  // On a strand of its own, whoever calls it (the Windows service spawns it on the runtime): the
  // agent strand, which owns the service's state (`ServiceShared`, the case side, the exploration);
  // every task of the service runs on it or on a strand nested in it.
  const auto executor = co_await asio::this_coro::executor;
  auto served = serve(std::move(settings), std::move(context));
  co_return co_await async::on_strand(asio::make_strand(executor), std::move(served));
}

}  // namespace tav::agent::service
