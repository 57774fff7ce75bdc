#include "runner/engine/run_control.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include <fmt/core.h>

#include "base/text/number.h"

namespace tav::runner {

RunControl::RunControl(std::chrono::nanoseconds budget, std::shared_ptr<const time::Clock> clock)
    : clock_(std::move(clock)), deadline_(deadline_from_now(budget)) {}

RunControl::Deadline RunControl::deadline_from_now(std::chrono::nanoseconds budget) const {
  const auto now = clock_->monotonic_now();
  assert(budget.count() >= 0 && budget <= time::MonotonicInstant::max() - now &&
         "a run's budget must keep its deadline on the monotonic clock");
  return Deadline{now + std::chrono::duration_cast<time::MonotonicInstant::duration>(budget), budget};
}

std::shared_ptr<RunControl> run_control_new(std::chrono::nanoseconds budget,
                                            std::shared_ptr<const time::Clock> clock) {
  if (!clock) clock = std::make_shared<time::SystemClock>();
  return std::make_shared<RunControl>(budget, std::move(clock));
}

time::MonotonicInstant run_control_deadline(const RunControl& control) {
  const std::lock_guard lock(control.deadline_mutex_);
  return control.deadline_.at;
}

void run_control_reset(RunControl& control, std::chrono::nanoseconds budget) {
  {
    const auto deadline = control.deadline_from_now(budget);
    const std::lock_guard lock(control.deadline_mutex_);
    control.deadline_ = deadline;
  }
  {
    const std::lock_guard lock(control.failure_mutex_);
    control.failure_.reset();
  }
  {
    const std::lock_guard lock(control.notes_mutex_);
    control.notes_.clear();
  }
  control.cleanup_phase_.exchange(false);
  control.stop_.exchange(false);
}

std::optional<RunFailure> run_control_take_failure(RunControl& control) {
  const std::lock_guard lock(control.failure_mutex_);
  control.cleanup_phase_.exchange(true);
  control.stop_.exchange(true);
  return std::exchange(control.failure_, std::nullopt);
}

void run_control_start_cleanup(RunControl& control, std::chrono::nanoseconds budget) {
  const std::lock_guard failure_lock(control.failure_mutex_);
  {
    const auto deadline = control.deadline_from_now(budget);
    const std::lock_guard deadline_lock(control.deadline_mutex_);
    control.deadline_ = deadline;
  }
  control.failure_.reset();
  control.stop_.exchange(false);
}

void run_control_cancel(RunControl& control, std::string message) {
  const std::lock_guard lock(control.failure_mutex_);
  if (control.cleanup_phase_.load()) return;
  control.stop_.exchange(true);
  if (control.failure_) return;
  control.failure_ = RunFailure{std::move(message), std::nullopt, /*stopped=*/false, RunOutcome::Error};
}

void run_control_add_note(RunControl& control, std::string note) {
  const std::lock_guard lock(control.notes_mutex_);
  if (std::find(control.notes_.begin(), control.notes_.end(), note) != control.notes_.end()) return;
  control.notes_.push_back(std::move(note));
}

std::vector<std::string> run_control_notes(const RunControl& control) {
  const std::lock_guard lock(control.notes_mutex_);
  return control.notes_;
}

bool run_control_fail(RunControl& control, RunFailure failure) {
  const std::lock_guard lock(control.failure_mutex_);
  control.stop_.exchange(true);
  if (control.failure_) return false;
  control.failure_ = std::move(failure);
  return true;
}

void run_control_set_failure(RunControl& control, RunFailure failure) {
  const std::lock_guard lock(control.failure_mutex_);
  control.failure_ = std::move(failure);
}

std::optional<RunFailure> run_control_failure(const RunControl& control) {
  const std::lock_guard lock(control.failure_mutex_);
  return control.failure_;
}

void run_control_time_out(RunControl& control, std::optional<std::uint32_t> line) {
  std::chrono::nanoseconds budget{};
  {
    const std::lock_guard lock(control.deadline_mutex_);
    budget = control.deadline_.budget;
  }
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(budget);
  const double seconds =
      static_cast<double>(whole.count()) + static_cast<double>((budget - whole).count()) / 1e9;
  const char* subject = control.cleanup_phase_.load() ? "the cleanup" : "the run";
  auto message = fmt::format("timeout: {} did not finish within {}s", subject, text::float_display(seconds));
  const std::lock_guard lock(control.failure_mutex_);
  control.stop_.exchange(true);
  if (!control.failure_) {
    control.failure_ = RunFailure{std::move(message), line, /*stopped=*/false, RunOutcome::Failed};
    return;
  }
  // The deadline is usually noticed first by a wait inside the call (which knows no line); the
  // call that ran into it then gives the same time-out its line.
  if (!control.failure_->line && control.failure_->message == message) control.failure_->line = line;
}

bool run_control_expired(RunControl& control) {
  if (control.stop_.load()) return true;
  if (control.clock_->monotonic_now() < run_control_deadline(control)) return false;
  run_control_time_out(control, std::nullopt);
  return true;
}

}  // namespace tav::runner
