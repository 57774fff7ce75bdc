#include "agent/cases/case_run.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/cases/cancel_race.h"
#include "agent/cases/cases_log.h"
#include "agent/client/backoff.h"
#include "agent/live/live_run.h"
#include "agent/runs/abandon_note.h"
#include "agent/runs/desktop_run.h"
#include "agent/runs/run_input.h"
#include "agent/wire/logged_text.h"
#include "base/async/runtime.h"
#include "base/async/sleep.h"
#include "base/async/spawn.h"
#include "base/async/task_set.h"
#include "base/async/timeout.h"
#include "base/json/record.h"
#include "base/log/output.h"

namespace tav::agent::cases {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kCaseCancelledBeforeStart = "cancelled before it started";

// The case's claim, given up when the run ends, however it ends: a dropped run must not leave its
// case held for ever. Only the claim of this run's attempt is removed; a newer attempt stays.
class CaseClaim {
 public:
  CaseClaim(std::shared_ptr<CasesState> state, Uuid case_id, std::uint32_t attempt)
      : state_(std::move(state)), case_id_(case_id), attempt_(attempt) {}
  CaseClaim(const CaseClaim&) = delete;
  CaseClaim& operator=(const CaseClaim&) = delete;
  ~CaseClaim() {
    if (give_up()) state_->change_notify.notify();
  }

  // Removes the claim now; true when it was this attempt's.
  bool give_up() {
    if (!state_ || done_) return false;
    done_ = true;
    const auto found = state_->running.claimed.find(case_id_);
    if (found == state_->running.claimed.end() || found->second.attempt != attempt_) return false;
    state_->running.claimed.erase(found);
    return true;
  }

 private:
  std::shared_ptr<CasesState> state_;
  Uuid case_id_;
  std::uint32_t attempt_;
  bool done_ = false;
};

// Names a run that the case side let go of where it was (the service stopping): its case, its
// attempt and how long it ran, so that the log tells which runs the server dispatches again.
runs::AbandonNote case_abandon_note(const wire::DispatchedCase& dispatched,
                                    std::shared_ptr<const time::Clock> clock) {
  return runs::AbandonNote(std::move(clock), [case_id = dispatched.case_id, attempt = dispatched.attempt,
                                              test = dispatched.test.name](std::int64_t ran_ms) {
    cases_log().info(
        "case abandoned: the runner let go of its run, and the server dispatches the case again case={} "
        "attempt={} test={} ran_ms={}",
        case_id.to_string(), attempt, wire::logged_text(test), ran_ms);
  });
}

// The wait for the desktop's permit, which goes on across the rounds of `wait_for_desktop` in a
// task of its own. Abandoning it cancels the task; a permit that arrives after that is given back.
// The task runs on a strand nested in the case run's, so what it shares with the rounds is plain.
class PendingDesktop {
 public:
  PendingDesktop(asio::any_io_executor executor, std::shared_ptr<runs::Engines> engines, wire::RunRef holder,
                 std::shared_ptr<const time::Clock> clock)
      : strand_(asio::make_strand(executor)),
        engines_(std::move(engines)),
        holder_(std::move(holder)),
        clock_(std::move(clock)) {}
  PendingDesktop(const PendingDesktop&) = delete;
  PendingDesktop& operator=(const PendingDesktop&) = delete;
  ~PendingDesktop() { abandon(); }

  void start() {
    abandon();
    auto shared = std::make_shared<Shared>();
    shared_ = shared;
    auto signal = std::make_shared<asio::cancellation_signal>();
    signal_ = signal;
    auto task = take(engines_, holder_, shared);
    // The completion keeps the signal alive and lets go of it only in a handler of its own: Asio
    // still uses the signal's slot right after the completion returns.
    async::spawn_logged(
        strand_, std::move(task), "case desktop hold",
        asio::bind_cancellation_slot(signal->slot(), [signal, strand = strand_](const std::exception_ptr&) {
          asio::post(strand, [signal] {});
        }));
  }

  // Waits up to `limit` for the permit; none when it did not come (or the wait was cancelled).
  asio::awaitable<std::optional<runs::DesktopHold>> next(std::chrono::nanoseconds limit) {
    auto shared = shared_;
    if (!shared) co_return std::nullopt;
    auto woken = co_await async::with_timeout(*clock_, shared->ready.wait(), limit);
    (void)woken;
    if (!shared->hold) co_return std::nullopt;
    std::optional<runs::DesktopHold> taken;
    taken.emplace(std::move(*shared->hold));
    shared->hold.reset();
    shared_.reset();
    signal_.reset();
    co_return taken;
  }

 private:
  struct Shared {
    bool abandoned = false;
    std::optional<runs::DesktopHold> hold;
    async::Notify ready;
  };

  static asio::awaitable<void> take(std::shared_ptr<runs::Engines> engines, wire::RunRef holder,
                                    std::shared_ptr<Shared> shared) {
    runs::DesktopHold hold = co_await engines->hold_desktop(std::move(holder));
    if (shared->abandoned) co_return;  // `hold` gives the permit back
    shared->hold.emplace(std::move(hold));
    shared->ready.notify();
  }

  void abandon() {
    if (auto shared = std::exchange(shared_, nullptr)) {
      shared->abandoned = true;
      shared->hold.reset();  // a permit that came gives itself back
    }
    if (auto signal = std::exchange(signal_, nullptr)) {
      asio::dispatch(strand_, [signal] { signal->emit(asio::cancellation_type::terminal); });
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<runs::Engines> engines_;
  wire::RunRef holder_;
  std::shared_ptr<const time::Clock> clock_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<asio::cancellation_signal> signal_;
};

}  // namespace

Result<runner::run::RunInput> case_run_test(const wire::DispatchedCase& dispatched) {
  const spec::TavolinAgentTest& test = dispatched.test;
  runs::SecretGrant secrets{.values = dispatched.secrets};
  if (dispatched.secrets_withheld) {
    secrets.unlisted = runs::SecretGrant::Unlisted::Withheld;
    secrets.unlisted_reason = dispatched.secrets_withheld;
  }
  return runs::describe_test(test, test.timeout, dispatched.revision, secrets, std::nullopt,
                             runs::bounds_run_limits(dispatched.bounds));
}

runner::api::RunResult case_error_result(const wire::DispatchedCase& dispatched, std::string message,
                                         const time::Clock& clock) {
  runner::api::RunResult result = runs::error_run_result(
      runs::naming_run_input(dispatched.test, dispatched.revision, std::nullopt), std::move(message), clock);
  result.case_id = dispatched.case_id;
  result.attempt = dispatched.attempt;
  return result;
}

asio::awaitable<DesktopWaitOutcome> wait_for_desktop(std::shared_ptr<CasesState> state,
                                                     const wire::DispatchedCase& dispatched,
                                                     std::shared_ptr<runner::run::CancelToken> token) {
  const time::Clock& clock = *state->clock;
  const auto deadline = clock.monotonic_now() + state->desktop_wait;
  wire::RunRef holder;
  holder.kind = wire::RunKind::Case;
  holder.name = dispatched.test.name;
  holder.case_id = dispatched.case_id;
  PendingDesktop pending(co_await asio::this_coro::executor, state->engines, holder, state->clock);
  pending.start();
  DesktopWaitOutcome outcome;
  for (;;) {
    auto round = pending.next(kDesktopWaitRound);
    auto got = co_await unless_cancelled(std::move(round), token);
    if (!got) {
      outcome.cancelled = true;
      co_return outcome;
    }
    std::string why;
    bool busy = false;
    if (*got) {
      const wire::DesktopStatus status = state->engines->desktop_status();
      if (status.enabled && status.available) {
        set_case_note(*state, dispatched.case_id, dispatched.attempt, std::nullopt, dispatched.test.name);
        outcome.hold.emplace(std::move(**got));
        co_return outcome;
      }
      got->reset();  // the permit goes back at once
      why = status.message.value_or("not available");
      auto pause = async::sleep_unless_stopped(clock, kDesktopWaitRound);
      if (!co_await unless_cancelled(std::move(pause), token)) {
        outcome.cancelled = true;
        co_return outcome;
      }
      pending.start();
    } else {
      busy = true;
      const auto held_by = state->engines->desktop_holder();
      why = held_by ? wire::desktop_holder_label(*held_by) : std::string("another run");
    }
    set_case_note(*state, dispatched.case_id, dispatched.attempt,
                  fmt::format("waiting for the desktop: {}", why), dispatched.test.name);
    if (clock.monotonic_now() >= deadline) {
      set_case_note(*state, dispatched.case_id, dispatched.attempt, std::nullopt, dispatched.test.name);
      outcome.failure = busy ? fmt::format("the desktop of this runner stayed busy ({})", why) : why;
      co_return outcome;
    }
  }
}

asio::awaitable<bool> report_case_started(CasesState& state, const wire::DispatchedCase& dispatched,
                                          std::shared_ptr<runner::run::CancelToken> token) {
  std::uint32_t failures = 0;
  for (;;) {
    wire::CasePollRequest body{wire::CaseCapacity{0, false},
                               {wire::HeldCase{dispatched.case_id, dispatched.attempt, true, std::nullopt}}};
    auto posting = state.client.post_cases_poll(state.runner_token, std::move(body));
    auto answer = co_await unless_cancelled(std::move(posting), token);
    if (!answer) co_return false;
    if (answer->has_value()) {
      const wire::CasePoll& poll = answer->value();
      if (std::find(poll.cancel.begin(), poll.cancel.end(), dispatched.case_id) != poll.cancel.end())
        co_return false;
      const auto found = state.running.claimed.find(dispatched.case_id);
      if (found == state.running.claimed.end() || found->second.attempt != dispatched.attempt ||
          found->second.token->is_cancelled()) {
        co_return false;
      }
      found->second.started = true;
      co_return true;
    }
    ++failures;
    const client::ClientError& error = answer->error();
    cases_log().warn("reporting the case as started: {} case={}", error.text(),
                     dispatched.case_id.to_string());
    const auto backoff = client::failure_wait(error, failures, kStartReportBackoffCap, *state.clock);
    auto pause = async::sleep_unless_stopped(*state.clock, backoff);
    if (!co_await unless_cancelled(std::move(pause), token)) co_return false;
  }
}

namespace {

// The case's run, from its description to its result; throws what its work throws.
asio::awaitable<runner::api::RunResult> case_work(const wire::DispatchedCase& dispatched,
                                                  std::shared_ptr<CasesState> state,
                                                  std::shared_ptr<runner::run::CancelToken> token) {
  runs::Engines& engines = *state->engines;
  const time::Clock& clock = *state->clock;
  std::optional<runner::api::RunResult> result;
  auto described = case_run_test(dispatched);
  if (!described) {
    result = case_error_result(dispatched, fmt::format("invalid case: {}", described.error().text()), clock);
  } else {
    const runner::run::RunInput& input = described.value();
    runner::run::RunOptions options;
    options.cancel = token;
    // Watchable under the case's id until the result is made (dropping it ends a run cut short).
    const std::optional<live::LiveRegistration> live =
        live::register_live_run(state->live.get(), live::LiveKey::for_case(dispatched.case_id), input,
                                runner::live::RunKind::Case, &options);
    if (!input.desktop) {
      auto browser = co_await engines.probe_browser_engine();
      if (!browser) {
        result = runs::error_run_result(input, fmt::format("browser: {}", browser.error().text()), clock);
      } else if (!co_await report_case_started(*state, dispatched, token)) {
        result = runs::error_run_result(input, std::string(kCaseCancelledBeforeStart), clock);
      } else {
        result =
            co_await engines.run_test(runner::run::RunEngine(std::move(browser).value()), input, options);
      }
    } else if (engines.desktop_lists_no_app()) {
      result = runs::error_run_result(input, "desktop: desktop_apps of this runner lists no app", clock);
    } else {
      DesktopWaitOutcome waited = co_await wait_for_desktop(state, dispatched, token);
      if (waited.cancelled) {
        result = runs::error_run_result(input, std::string(kCaseCancelledBeforeStart), clock);
      } else if (!waited.hold) {
        result = runs::error_run_result(
            input, fmt::format("desktop: {}", waited.failure.value_or("not available")), clock);
      } else {
        // Held until the bracket ends: after the cleanup, or at once when a step before the run fails.
        const runs::DesktopHold held = std::move(*waited.hold);
        // The case is reported as started only once the desktop is prepared for it.
        const runs::DesktopTestRun run =
            [&state, &dispatched, &token, &options, &clock](
                runner::run::DesktopEngine worker,
                runner::run::RunInput resolved) -> asio::awaitable<runner::api::RunResult> {
          // A named local: g++ 12 lays out a coroutine that declares none and awaits in a condition
          // wrongly, and reads its parameters from the wrong place (see CONTRIBUTING.md).
          const bool started = co_await report_case_started(*state, dispatched, token);
          if (!started) {
            co_return runs::error_run_result(resolved, std::string(kCaseCancelledBeforeStart), clock);
          }
          co_return co_await state->engines->run_test(runner::run::RunEngine(std::move(worker)), resolved,
                                                      options);
        };
        result = runs::desktop_run_result(
            input, co_await runs::run_with_desktop_bracket(engines, input, run, clock), clock);
      }
    }
  }

  co_return std::move(*result);
}

// Spools `result` on the blocking pool; it runs to its end even when the run is dropped meanwhile,
// so the result is spooled either way. What the write threw, if it threw.
asio::awaitable<std::exception_ptr> spool_case_result(std::shared_ptr<CasesState> state,
                                                      runner::api::RunResult result) {
  std::exception_ptr thrown;
  try {
    auto spooling = with_spool(state, [result = std::move(result)](spool::Spool& spool) mutable {
      spool.put(std::move(result));
      return true;
    });
    (void)co_await async::run_to_end(std::move(spooling));
  } catch (...) {
    thrown = std::current_exception();
  }
  co_return thrown;
}

}  // namespace

asio::awaitable<void> run_case(wire::DispatchedCase dispatched, std::shared_ptr<CasesState> state,
                               std::shared_ptr<runner::run::CancelToken> token) {
  CaseClaim claim(state, dispatched.case_id, dispatched.attempt);
  runs::AbandonNote abandoned = case_abandon_note(dispatched, state->clock);
  const time::Clock& clock = *state->clock;
  std::optional<runner::api::RunResult> result;
  std::exception_ptr thrown;
  try {
    auto working = case_work(dispatched, state, token);
    result.emplace(co_await std::move(working));
  } catch (...) {
    thrown = std::current_exception();
  }

  // Dropped with the case side (the service stopping): the run is abandoned where it is. What it
  // would spool now tells how the runner stopped, not how the case went, so nothing is spooled; the
  // claim goes with `claim`, `abandoned` names the run, and the server dispatches the case again.
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
  abandoned.ended();
  if (thrown) {
    // Any other exception (a failed allocation, a library's check) is the run's error: the case
    // still has a result, which is spooled and posted as any other.
    result = case_error_result(
        dispatched, "the run ended with an exception: " + async::internal::describe_exception(thrown), clock);
  }

  runner::api::RunResult& finished = *result;
  finished.case_id = dispatched.case_id;
  finished.attempt = dispatched.attempt;
  finished.monitor.reset();
  finished.request.reset();
  finished.revision = dispatched.revision;
  cases_log().info("case finished case={} attempt={} test={} result={} duration_ms={} message={}",
                   dispatched.case_id.to_string(), dispatched.attempt,
                   wire::logged_text(dispatched.test.name), json::enum_name(finished.result),
                   finished.duration_ms, wire::logged_text(finished.message.value_or("")));
  const Uuid run_id = finished.run_id;
  auto spooling = spool_case_result(state, std::move(finished));
  if (const std::exception_ptr failed = co_await std::move(spooling)) {
    // The result could not be written (a failed allocation for its evidence, say): an error result
    // that says so takes its place, so that the server still hears how the case ended.
    const std::string why = async::internal::describe_exception(failed);
    cases_log().error("spooling the case result failed: {} case={} attempt={}", wire::logged_text(why),
                      dispatched.case_id.to_string(), dispatched.attempt);
    runner::api::RunResult replaced =
        case_error_result(dispatched, fmt::format("the run's result could not be spooled: {}", why), clock);
    replaced.run_id = run_id;
    replaced.revision = dispatched.revision;
    auto again = spool_case_result(state, std::move(replaced));
    if (const std::exception_ptr failed_again = co_await std::move(again)) {
      cases_log().error("spooling the case's error result failed: {} case={}",
                        wire::logged_text(async::internal::describe_exception(failed_again)),
                        dispatched.case_id.to_string());
    }
  }
  claim.give_up();
  state->upload_notify.notify();
  state->change_notify.notify();
}

}  // namespace tav::agent::cases
