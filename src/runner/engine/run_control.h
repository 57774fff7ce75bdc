// The control block of one test run, shared by every layer that takes part in it: the run engine,
// the step loop, the page event loops, the surface operations and the script thread.
//
// It answers four questions for all of them: has the run failed and with what (the first failure
// recorded wins), by when must the run be over (the deadline, which bounds every wait), must the
// script stop now (the stop flag), and has the run entered its cleanup phase, in which the script's
// cleanup functions run under a budget of their own. It also gathers short notes for the run's final
// message.
//
// The run's strand (`executor()`): a run, with its page event loops and every task and timer they
// start, runs on one strand of the runtime's executor (`async::task_strand`), given to the control
// when the run begins; tasks spawn and timers wait on the caller's executor, so they stay on it.
// State that only the run's tasks touch (the page states and their frame caches, the page event
// log, the call trace) therefore has no locks. State that another thread touches keeps its own: the
// control itself (the script's thread), the browser connection (its pipe reader), the guard proxy
// (its connections), the live board (the live views), the run's page list (whether an exploration
// session's target is gone is asked from outside) and the run's download records (kept at the end
// on the blocking pool). What a live view asks of the page is handed to the strand
// (`async::on_strand`). A control made without a strand (tests that drive one task) leaves
// operations where they are called.
//
// Thread safety: every operation may be called from any thread. The notes, the failure and the
// deadline each sit behind a lock of their own, held only for a few reads and writes; the one
// nesting is failure, then deadline (`RunControl::start_cleanup`), never the other way. The two
// flags are atomics read without a lock, so that the script engine's interrupt check stays cheap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/time/clock.h"
#include "runner/api/run_gate.h"
#include "runner/api/run_result.h"

namespace tav::runner::engine {

// Why a run ended early.
struct RunFailure {
  // The text the run's result will show.
  std::string message;
  // The line of `test.js` at which it happened, when known.
  std::optional<std::uint32_t> line;
  // True for a run that ends early without failing (the stop after a named step).
  bool stopped = false;
  api::RunOutcome outcome = api::RunOutcome::Failed;

  friend bool operator==(const RunFailure&, const RunFailure&) = default;
};

class RunControl : public std::enable_shared_from_this<RunControl> {
 public:
  // Use `run_control_new`; public for std::make_shared.
  RunControl(std::chrono::nanoseconds budget, std::shared_ptr<const time::Clock> clock,
             boost::asio::any_io_executor executor);
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // The current deadline.
  time::MonotonicInstant deadline() const;

  // Readies the control for the next step of an exploration session: a fresh deadline and budget,
  // no failure, no notes, then the cleanup phase and the stop flag cleared, in that order.
  void reset(std::chrono::nanoseconds budget);

  // Hands the run's failure over to the cleanup phase: sets the cleanup phase, then the stop flag,
  // and moves the failure out. Both flags are set even when there is no failure.
  std::optional<RunFailure> take_failure();

  // Gives the cleanup phase its own deadline (now plus `budget`) and clears the failure and the
  // stop flag, so that cleanup functions run and their failures are recorded again.
  void start_cleanup(std::chrono::nanoseconds budget);

  // Stops the run, recording {message, outcome error} unless a failure is already recorded.
  // Ignored in the cleanup phase, which must not be cut short by the cancellation that ended the
  // main part.
  void cancel(std::string message);

  // Appends `note` unless an equal text is already there.
  void add_note(std::string note);

  // The notes in the order added.
  std::vector<std::string> notes() const;

  // Sets the stop flag and records `failure` when none is recorded yet; true when it was recorded.
  bool fail(RunFailure failure);

  // Replaces the recorded failure whatever it was, leaving the stop flag alone (the step loop uses
  // it to attach a line to a failure that has none).
  void set_failure(RunFailure failure);

  // A copy of the recorded failure.
  std::optional<RunFailure> failure() const;

  // Records "timeout: the run did not finish within {seconds}s" ("the cleanup" in the cleanup
  // phase) with `line` and the outcome failed, as `fail` does; when that same time-out is already
  // recorded without a line, it takes `line`.
  void time_out(std::optional<std::uint32_t> line);

  // The check of every wait and of the script's interrupt handler: true once the stop flag is set;
  // otherwise, at or after the deadline, records the time-out and answers true.
  bool expired();

  // The run as the page operations see it: expired, fail (with the outcome error), the deadline and
  // the notes. The gate holds the control weakly, so that a page event loop that outlives the run
  // keeps no run alive: once the control is gone, the gate answers expired, a deadline of now, and
  // drops failures and notes.
  api::RunGate gate();

  // The clock of the run's deadline, which every wait of the run reads and sleeps on, so that a test
  // with a manual clock moves the run's waits on without waiting them out.
  const std::shared_ptr<const time::Clock>& clock() const { return clock_; }

  // The run's strand (see the file comment); empty for a control made without one.
  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  struct Deadline {
    time::MonotonicInstant at;
    // What the time-out text quotes.
    std::chrono::nanoseconds budget;
  };

  Deadline deadline_from_now(std::chrono::nanoseconds budget) const;

  const std::shared_ptr<const time::Clock> clock_;
  const boost::asio::any_io_executor executor_;
  mutable std::mutex notes_mutex_;
  std::vector<std::string> notes_;  // guarded by notes_mutex_; no two equal texts
  mutable std::mutex failure_mutex_;
  std::optional<RunFailure> failure_;  // guarded by failure_mutex_
  mutable std::mutex deadline_mutex_;
  Deadline deadline_;  // guarded by deadline_mutex_
  std::atomic<bool> stop_{false};
  std::atomic<bool> cleanup_phase_{false};
};

// A control whose deadline is now plus `budget`, with no failure, no notes and both flags clear.
// `clock` is read for every deadline; the system's clock when none is given. `executor` is the run's
// strand. A budget that takes the deadline beyond the monotonic clock's range is a broken invariant.
std::shared_ptr<RunControl> run_control_new(std::chrono::nanoseconds budget,
                                            std::shared_ptr<const time::Clock> clock = nullptr,
                                            boost::asio::any_io_executor executor = {});

// The gate of the page operations that have no run behind them: never expired, no deadline, and
// failures and notes dropped.
api::RunGate gate_without_run();

}  // namespace tav::runner::engine
