/*
 * Keeps a run's deadline, first failure, notes and two flags, and lets waits poll them from any
 * thread. A poll that finds the deadline reached records the time-out itself, which sets the stop
 * flag and so ends the later polls early. Moving to cleanup takes two calls in order: the first
 * takes the failure out and leaves everything stopped, the second sets a new deadline and lets
 * work go on. The gate wraps the same operations in callbacks that hold the control weakly.
 */
#include "runner/engine/run_control.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include <fmt/core.h>

#include "base/text/number.h"

namespace tav::runner::engine {

RunControl::RunControl(std::chrono::nanoseconds budget, std::shared_ptr<const time::Clock> clock,
                       boost::asio::any_io_executor executor)
    : clock_(std::move(clock)), executor_(std::move(executor)), deadline_(deadline_from_now(budget)) {}

RunControl::Deadline RunControl::deadline_from_now(std::chrono::nanoseconds budget) const {
  const auto now = clock_->monotonic_now();
  // The bound is written as a subtraction because adding first could overflow the very sum being
  // checked.
  assert(budget.count() >= 0 && budget <= time::MonotonicInstant::max() - now &&
         "a run's budget must keep its deadline on the monotonic clock");
  return Deadline{now + std::chrono::duration_cast<time::MonotonicInstant::duration>(budget), budget};
}

std::shared_ptr<RunControl> run_control_new(std::chrono::nanoseconds budget,
                                            std::shared_ptr<const time::Clock> clock,
                                            boost::asio::any_io_executor executor) {
  // The constructor reads the clock at once to set the deadline, so a null one must be replaced
  // before it.
  if (!clock) clock = std::make_shared<time::SystemClock>();
  return std::make_shared<RunControl>(budget, std::move(clock), std::move(executor));
}

time::MonotonicInstant RunControl::deadline() const {
  const std::lock_guard lock(deadline_mutex_);
  return deadline_.at;
}

void RunControl::reset(std::chrono::nanoseconds budget) {
  {
    const auto next = deadline_from_now(budget);
    const std::lock_guard lock(deadline_mutex_);
    deadline_ = next;
  }
  {
    const std::lock_guard lock(failure_mutex_);
    failure_.reset();
  }
  {
    const std::lock_guard lock(notes_mutex_);
    notes_.clear();
  }
  cleanup_phase_.exchange(false);
  // Cleared last: while it is set, `expired` returns before comparing the clock with a deadline,
  // so the old deadline cannot be recorded as a new time-out.
  stop_.exchange(false);
}

std::optional<RunFailure> RunControl::take_failure() {
  const std::lock_guard lock(failure_mutex_);
  // Set under the failure lock, which `cancel` also holds when it tests the phase: a cancellation
  // is either recorded in time to be taken out here, or ignored.
  cleanup_phase_.exchange(true);
  stop_.exchange(true);
  return std::exchange(failure_, std::nullopt);
}

void RunControl::start_cleanup(std::chrono::nanoseconds budget) {
  const std::lock_guard failure_lock(failure_mutex_);
  {
    const auto next = deadline_from_now(budget);
    const std::lock_guard deadline_lock(deadline_mutex_);
    deadline_ = next;
  }
  failure_.reset();
  // Follows the new deadline for a reason: after a time-out the old one has already passed, and a
  // poll seeing the flag clear would fail the cleanup at once. The phase flag is left as
  // `take_failure` set it.
  stop_.exchange(false);
}

void RunControl::cancel(std::string message) {
  const std::lock_guard lock(failure_mutex_);
  if (cleanup_phase_.load()) return;
  stop_.exchange(true);
  if (failure_) return;
  failure_ = RunFailure{std::move(message), std::nullopt, /*stopped=*/false, api::RunOutcome::Error};
}

void RunControl::add_note(std::string note) {
  const std::lock_guard lock(notes_mutex_);
  if (std::find(notes_.begin(), notes_.end(), note) != notes_.end()) return;
  notes_.push_back(std::move(note));
}

std::vector<std::string> RunControl::notes() const {
  const std::lock_guard lock(notes_mutex_);
  return notes_;
}

bool RunControl::fail(RunFailure failure) {
  const std::lock_guard lock(failure_mutex_);
  stop_.exchange(true);
  if (failure_) return false;
  failure_ = std::move(failure);
  return true;
}

void RunControl::set_failure(RunFailure failure) {
  const std::lock_guard lock(failure_mutex_);
  failure_ = std::move(failure);
}

std::optional<RunFailure> RunControl::failure() const {
  const std::lock_guard lock(failure_mutex_);
  return failure_;
}

void RunControl::time_out(std::optional<std::uint32_t> line) {
  std::chrono::nanoseconds budget{};
  {
    // The budget is copied out and this lock released before the failure lock is taken; holding
    // both here would reverse the order used in `start_cleanup` and could deadlock.
    const std::lock_guard lock(deadline_mutex_);
    budget = deadline_.budget;
  }
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(budget);
  // A budget of 1.5s splits into 1 whole second and 500000000ns, which gives 1.5 in the message.
  const double seconds =
      static_cast<double>(whole.count()) + static_cast<double>((budget - whole).count()) / 1e9;
  const char* subject = cleanup_phase_.load() ? "the cleanup" : "the run";
  auto message = fmt::format("timeout: {} did not finish within {}s", subject, text::float_display(seconds));
  const std::lock_guard lock(failure_mutex_);
  stop_.exchange(true);
  if (!failure_) {
    failure_ = RunFailure{std::move(message), line, /*stopped=*/false, api::RunOutcome::Failed};
    return;
  }
  // The deadline is usually noticed first by a wait inside the call (which knows no line); the
  // call that ran into it then gives the same time-out its line.
  if (!failure_->line && failure_->message == message) failure_->line = line;
}

bool RunControl::expired() {
  if (stop_.load()) return true;
  // Reaching the deadline exactly counts as expired, so a zero budget ends at the first poll.
  if (clock_->monotonic_now() < deadline()) return false;
  time_out(std::nullopt);
  return true;
}

api::RunGate RunControl::gate() {
  std::weak_ptr<RunControl> weak = weak_from_this();
  return api::RunGate{
      .expired =
          [weak] {
            const auto held = weak.lock();
            return held == nullptr || held->expired();
          },
      .fail =
          [weak](std::string message) {
            if (const auto held = weak.lock()) {
              (void)held->fail(RunFailure{.message = std::move(message), .outcome = api::RunOutcome::Error});
            }
          },
      .deadline =
          [weak, clock = clock_] {
            // The clock is captured by shared ownership because it must still give the time after
            // the control is gone.
            const auto held = weak.lock();
            return held ? held->deadline() : clock->monotonic_now();
          },
      .note =
          [weak](std::string note) {
            if (const auto held = weak.lock()) held->add_note(std::move(note));
          },
      .clock = clock_,
  };
}

api::RunGate gate_without_run() {
  return api::RunGate{
      .expired = [] { return false; },
      .fail = [](std::string) {},
      .deadline = [] { return std::chrono::steady_clock::time_point::max(); },
      .note = [](std::string) {},
  };
}

}  // namespace tav::runner::engine
