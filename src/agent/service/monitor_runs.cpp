#include "agent/service/monitor_runs.h"

#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "agent/live/live_run.h"
#include "agent/runs/abandon_note.h"
#include "agent/runs/desktop_run.h"
#include "agent/service/service_log.h"
#include "agent/wire/logged_text.h"
#include "base/async/sleep.h"
#include "base/async/task_set.h"
#include "base/async/timeout.h"
#include "base/json/record.h"
#include "base/log/output.h"

namespace tav::agent::service {

namespace asio = boost::asio;
using Duration = time::MonotonicInstant::duration;

namespace {

// A run slot within `limit`, or none.
asio::awaitable<std::optional<async::Permit>> take_run_slot(ServiceShared& shared, Duration limit) {
  if (auto now = shared.run_slots.try_acquire()) co_return std::move(*now);
  auto waited = co_await async::with_timeout(*shared.clock, shared.run_slots.acquire(), limit);
  if (!waited || !waited.value()) co_return std::nullopt;
  co_return std::move(waited.value()).value();
}

// Names a monitor run that the service let go of where it was (its stop): the monitor, the test and
// how long it ran, so that the log tells which runs left no result.
runs::AbandonNote monitor_abandon_note(std::string monitor, std::string test,
                                       std::shared_ptr<const time::Clock> clock) {
  return runs::AbandonNote(
      std::move(clock), [monitor = std::move(monitor), test = std::move(test)](std::int64_t ran_ms) {
        service_log().info(
            "monitor run abandoned: the runner let go of its run, and no result is posted for it monitor={} "
            "test={} ran_ms={}",
            wire::logged_text(monitor), wire::logged_text(test), ran_ms);
      });
}

// The run's test, or the exception that ended it; none when the desktop stayed busy. What a run
// cancelled by the service's stop gives is the stop's doing, not the test's: the caller looks at
// its cancellation before it reads this.
struct MonitorOutcome {
  std::optional<runner::api::RunResult> result;
  std::exception_ptr thrown;
};

asio::awaitable<MonitorOutcome> monitor_outcome(ServiceShared& shared, wire::RunRef holder,
                                                const runner::run::RunInput& input,
                                                const runner::run::RunOptions& options,
                                                Duration desktop_wait) {
  MonitorOutcome outcome;
  try {
    auto running = run_monitor_test(shared, std::move(holder), input, options, desktop_wait);
    outcome.result = co_await std::move(running);
  } catch (...) {
    outcome.thrown = std::current_exception();
  }
  co_return outcome;
}

wire::RunRef monitor_holder(const std::string& name, wire::RunKind kind) {
  wire::RunRef holder;
  holder.kind = kind;
  holder.name = name;
  return holder;
}

asio::awaitable<runner::api::RunResult> run_on_desktop(ServiceShared& shared,
                                                       const runner::run::RunInput& input,
                                                       const runner::run::RunOptions& options) {
  runs::Engines& engines = *shared.engines;
  // A coroutine of its own, so that the input it is handed lives as long as the run.
  const runs::DesktopTestRun run =
      [&engines, &options](runner::run::DesktopEngine worker,
                           runner::run::RunInput resolved) -> asio::awaitable<runner::api::RunResult> {
    co_return co_await engines.run_test(runner::run::RunEngine(std::move(worker)), resolved, options);
  };
  co_return runs::desktop_run_result(
      input, co_await runs::run_with_desktop_bracket(engines, input, run, *shared.clock), *shared.clock);
}

}  // namespace

asio::awaitable<std::optional<runner::api::RunResult>> run_monitor_test(ServiceShared& shared,
                                                                        wire::RunRef holder,
                                                                        const runner::run::RunInput& input,
                                                                        const runner::run::RunOptions& given,
                                                                        Duration desktop_wait) {
  runs::Engines& engines = *shared.engines;
  // Watchable under the monitor's name while this run lasts; the next run of the monitor takes the
  // same views over.
  runner::run::RunOptions options = given;
  const std::optional<live::LiveRegistration> live = live::register_live_run(
      shared.live.get(), live::LiveKey::for_monitor(holder.name), input,
      holder.kind == wire::RunKind::Manual ? runner::live::RunKind::Manual : runner::live::RunKind::Monitor,
      &options);
  if (!input.desktop) {
    auto browser = co_await engines.probe_browser_engine();
    if (!browser) {
      co_return runs::error_run_result(input, fmt::format("browser: {}", browser.error().text()),
                                       *shared.clock);
    }
    co_return co_await engines.run_test(runner::run::RunEngine(std::move(browser).value()), input, options);
  }
  if (engines.desktop_lists_no_app()) {
    co_return runs::error_run_result(input, "desktop: desktop_apps of this runner lists no app",
                                     *shared.clock);
  }
  auto hold =
      co_await async::with_timeout(*shared.clock, engines.hold_desktop(std::move(holder)), desktop_wait);
  if (!hold || !hold.value()) co_return std::nullopt;
  // The hold ends with this frame: after the cleanup, or at once when a step before the run failed.
  const runs::DesktopHold held = std::move(hold).value();
  co_return co_await run_on_desktop(shared, input, options);
}

asio::awaitable<void> run_scheduled_monitor(std::shared_ptr<ServiceShared> shared,
                                            std::shared_ptr<const runs::MonitorRun> run, std::string name,
                                            std::shared_ptr<std::atomic<bool>> flag) {
  // The tick set the flag for this run; it is cleared on every way out.
  MonitorBusy busy(flag);
  runs::AbandonNote abandoned = monitor_abandon_note(name, run->input.name, shared->clock);
  const auto started = shared->clock->monotonic_now();
  const runner::run::RunInput& input = run->input;
  std::optional<async::Permit> slot;
  if (!input.desktop) {
    slot = co_await take_run_slot(*shared, run->interval);
    const bool stopping = co_await async::stop_requested();
    if (stopping) co_return;  // `abandoned` names the run
    if (!slot) {
      abandoned.ended();
      note_run_skipped(*shared, name);
      co_return;
    }
  }
  std::uint64_t count = 0;
  if (auto found = shared->skipped.find(name); found != shared->skipped.end()) {
    count = found->second;
    shared->skipped.erase(found);
  }
  runner::run::RunOptions options;
  options.skipped_since_last = count;
  const auto elapsed = shared->clock->monotonic_now() - started;
  const Duration wait = elapsed < run->interval ? Duration(run->interval) - elapsed : Duration::zero();
  auto running = monitor_outcome(*shared, monitor_holder(name, wire::RunKind::Monitor), input, options, wait);
  MonitorOutcome ended = co_await std::move(running);
  // Let go of by the service's stop: what the run gives now (a page the stop aborted, say) tells how
  // the runner stopped, not how the test went, so no run is logged as finished and nothing is queued.
  const bool stopping = co_await async::stop_requested();
  if (stopping) co_return;  // `abandoned` names the run
  abandoned.ended();
  if (ended.thrown) std::rethrow_exception(ended.thrown);
  std::optional<runner::api::RunResult>& outcome = ended.result;
  if (!outcome) {
    shared->skipped[name] += count;
    note_run_skipped(*shared, name);
    slot.reset();
    busy.release();
    co_return;
  }
  slot.reset();
  busy.release();
  const runner::api::RunResult& result = *outcome;
  service_log().info("run finished monitor={} test={} result={} duration_ms={} message={}",
                     wire::logged_text(name), wire::logged_text(input.name),
                     runner::api::outcome_text(result.result), result.duration_ms,
                     wire::logged_text(result.message.value_or("")));
  queue_monitor_result(*shared, std::move(*outcome));
}

void spawn_scheduled_monitor(const asio::any_io_executor& executor, std::shared_ptr<ServiceShared> shared,
                             std::shared_ptr<const runs::MonitorRun> run, std::string name,
                             std::shared_ptr<std::atomic<bool>> flag) {
  // A run of its own: an aborted schedule (a new configuration) leaves it to deliver its result; the
  // service's stop lets go of it.
  if (!shared->monitor_runs) shared->monitor_runs = std::make_unique<async::TaskSet>(executor);
  async::TaskSet& runs = *shared->monitor_runs;
  auto task = run_scheduled_monitor(std::move(shared), std::move(run), name, std::move(flag));
  runs.spawn("monitor run monitor=" + name, std::move(task));
}

asio::awaitable<json::Value> run_monitor_manually(client::AgentClient client, std::string token,
                                                  std::shared_ptr<ServiceShared> shared,
                                                  wire::ExploreRequest request) {
  std::string name;
  if (request.body.is_object()) {
    const auto member = request.body.find("monitor");
    if (member != request.body.end() && member->is_string()) name = member->get<std::string>();
  }
  std::optional<runs::MonitorRun> entry;
  if (auto found = shared->monitors.find(name); found != shared->monitors.end()) entry = found->second;
  if (!entry) {
    json::Value answer = json::Value::object();
    answer["error"] = fmt::format("{}' is not in this runner's applied config", name);
    co_return answer;
  }
  auto flag = monitor_running_flag(*shared, name);
  const auto deadline = shared->clock->monotonic_now() + entry->interval;
  while (flag->exchange(true)) {
    if (shared->clock->monotonic_now() > deadline) {
      json::Value answer = json::Value::object();
      answer["error"] = fmt::format("a run of {} is still in progress", name);
      co_return answer;
    }
    if (!co_await async::sleep_unless_stopped(*shared->clock, kManualRunFlagPoll)) co_return json::Value();
  }
  // The flag is ours from here; it is cleared on every way out, cancellation included.
  MonitorBusy busy(flag);
  std::optional<async::Permit> slot;
  if (!entry->input.desktop) {
    slot = co_await take_run_slot(*shared, entry->interval);
    if (!slot) {
      json::Value answer = json::Value::object();
      answer["error"] = "no free run slot (concurrency) within the monitor's interval";
      co_return answer;
    }
  }
  const runner::run::RunOptions options;
  runs::AbandonNote abandoned = monitor_abandon_note(name, entry->input.name, shared->clock);
  auto running = monitor_outcome(*shared, monitor_holder(name, wire::RunKind::Manual), entry->input, options,
                                 entry->interval);
  MonitorOutcome ended = co_await std::move(running);
  slot.reset();
  busy.release();
  // Let go of by the service's stop, as a scheduled run is: no answer, no post.
  const bool stopping = co_await async::stop_requested();
  if (stopping) co_return json::Value();  // `abandoned` names the run
  abandoned.ended();
  if (ended.thrown) std::rethrow_exception(ended.thrown);
  std::optional<runner::api::RunResult>& outcome = ended.result;
  if (!outcome) {
    std::string text = "the desktop of this runner stayed busy";
    if (auto holder = shared->engines->desktop_holder())
      text += fmt::format(" ({})", wire::desktop_holder_label(*holder));
    json::Value answer = json::Value::object();
    answer["error"] = std::move(text);
    co_return answer;
  }
  runner::api::RunResult result = std::move(*outcome);
  result.request = request.id;
  service_log().info("manual run finished monitor={} test={} result={} duration_ms={}",
                     wire::logged_text(name), wire::logged_text(entry->input.name),
                     runner::api::outcome_text(result.result), result.duration_ms);
  json::Value answer = json::Value::object();
  answer["run_id"] = result.run_id.to_string();
  answer["result"] = std::string(runner::api::outcome_text(result.result));
  answer["message"] = result.message ? json::Value(*result.message) : json::Value();
  answer["duration_ms"] = result.duration_ms;
  std::vector<runner::api::RunResult> batch{result};
  auto posted = co_await client.post_results(token, std::move(batch));
  if (!posted) {
    service_log().warn("posting the manual run: {}; queued", posted.error().text());
    queue_monitor_result(*shared, std::move(result));
    co_return answer;
  }
  bool rejected = false;
  std::string items;
  for (const auto& receipt : posted.value().items) {
    if (receipt.status == wire::ReceiptStatus::Rejected) rejected = true;
    if (!items.empty()) items += ", ";
    items += receipt.reason ? std::string(json::enum_name(*receipt.reason)) : std::string("none");
  }
  if (rejected) service_log().warn("manual run result rejected items=[{}]", items);
  co_return answer;
}

}  // namespace tav::agent::service
