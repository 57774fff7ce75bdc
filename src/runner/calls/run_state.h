// What one script run shares between its request loop, the step loop, the dispatcher, the
// checkpoints and the evidence code: the run's input and options (runner/run/run_input.h), the
// context every call acts through, the run's records and the trace of its calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "base/time/clock.h"
#include "base/uuid.h"
#include "runner/api/evidence_text.h"
#include "runner/api/run_result.h"
#include "runner/capture/action_log.h"
#include "runner/capture/capture_log.h"
#include "runner/capture/capture_records.h"
#include "runner/engine/run_control.h"
#include "runner/http/http_request.h"
#include "runner/run/run_input.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::page {
struct OpenedContext;
}  // namespace tav::runner::page

namespace tav::runner::calls {

// What the current call touched; reset before and taken after each traced call.
struct ActionDetails {
  std::optional<std::uint64_t> page;
  std::optional<json::Value> arg;
  std::optional<json::Value> result;
  std::optional<capture::SelectorFallback> fallback;
  bool no_found = false;
};

// The main part's end, kept while the cleanup phase runs.
struct PhaseResult {
  api::RunOutcome outcome = api::RunOutcome::Passed;
  std::optional<std::string> message;
};

// What every call of the run acts through. Lent with the run; the pointers live as long as it.
struct RunContext {
  // Never null: the run's page or desktop, shared with the live views.
  std::shared_ptr<surface::RunSurface> surface;
  std::shared_ptr<engine::RunControl> control;
  // Every instant and wait of the step loop is read here: the control's clock (the system's unless
  // a test sets its own).
  std::shared_ptr<const time::Clock> clock = std::make_shared<const time::SystemClock>();
  // The run's open browser context (page events, files, pages); null on a desktop run.
  page::OpenedContext* browser = nullptr;
};

// A step that the script began past the run's budget of steps: its calls go on in the last kept
// step, and it is kept after all when the phase ends in it.
struct UnkeptStep {
  std::string name;
  time::MonotonicInstant started;
  std::uint64_t number = 0;  // as `api::Step::number`
};

// What the run keeps for its result: its steps, output, evidence and soft failures, each within its
// budget (and what the budgets of steps and soft failures dropped), and where the step loop stands.
struct RunRecords {
  explicit RunRecords(time::MonotonicInstant started) : started(started), step_started(started) {}

  Uuid run_id;
  std::vector<api::Step> steps;
  std::uint64_t step_bytes = 0;
  std::uint64_t steps_dropped = 0;
  // The step that runs now, when the budget did not keep it.
  std::optional<UnkeptStep> unkept_step;
  std::string output;
  bool output_truncated = false;
  std::vector<api::Evidence> evidence;  // each with its bytes
  std::uint64_t evidence_bytes = 0;
  // The note lines of evidence that the run meant to keep and did not, in order
  // (`note_missing_evidence`), within their own bound; what it left out is counted.
  std::vector<std::string> evidence_notes;
  std::uint64_t evidence_note_bytes = 0;
  std::uint64_t evidence_notes_dropped = 0;
  std::vector<api::SoftFailure> soft_failures;
  std::uint64_t soft_failure_bytes = 0;
  std::uint64_t soft_failures_dropped = 0;
  std::optional<std::string> pending_soft_message;
  std::optional<PhaseResult> main_result;
  time::MonotonicInstant started;
  time::MonotonicInstant step_started;
  std::uint32_t screenshot_count = 0;
  bool step_open = false;
  bool cleanup_placeholder = false;
};

// The trace of the script's calls: what the current call touched, the action log, and the counts.
class CallTrace {
 public:
  ActionDetails details;
  // Present when the test's evidence mode is "trace" or "always", or `trace_always` is set.
  std::unique_ptr<capture::ActionLog> actions;
  std::uint32_t action_count = 0;
  // The total of the script's explicit waits (`app.wait`).
  std::chrono::nanoseconds explicit_waits{0};

  // The frame named by the selector the dispatcher acted on during the current call.
  void set_frame_note(std::optional<std::string> frame) { frame_note_ = std::move(frame); }
  std::optional<std::string> take_frame_note() { return std::exchange(frame_note_, std::nullopt); }

 private:
  std::optional<std::string> frame_note_;
};

// One script run, as its request loop, the step loop and the dispatcher share it: the run's input
// and options, and its three parts, which it is made of so that a helper under a call can take just
// the part it uses (a `RunState` passes as its `RunContext`, `RunRecords` or `CallTrace`). Created by
// the run before the script starts, owned by the run's task and lent by reference to one call at a
// time.
struct RunState : RunContext, RunRecords, CallTrace {
  // `secret_mask` is the run's mask of `input.secrets`, when the run has built it already.
  RunState(const run::RunInput& input, const run::RunOptions& options,
           std::shared_ptr<surface::RunSurface> surface, std::shared_ptr<engine::RunControl> control,
           time::MonotonicInstant started, std::optional<api::SecretMask> secret_mask = std::nullopt)
      : RunContext{.surface = std::move(surface),
                   .control = control,
                   .clock = control ? control->clock() : std::make_shared<const time::SystemClock>()},
        RunRecords(started),
        input(input),
        options(options),
        secret_mask_(std::move(secret_mask)) {}

  const run::RunInput& input;
  const run::RunOptions& options;

  // The run's secrets, masked with this one mask wherever the run masks a text: a mask of a long
  // secret is costly to build. Built at its first use when the run gave none.
  const api::SecretMask& secret_mask() const {
    std::call_once(secret_mask_once_, [this] {
      if (!secret_mask_) secret_mask_.emplace(input.secrets);
    });
    return *secret_mask_;
  }
  // Where the run's guard proxy listens, for the script's own HTTP requests.
  std::optional<http::ProxyAddress> guard_proxy;
  // The hosts the run admits, for the host policy of the script's own HTTP requests.
  std::vector<std::string> allowed_hosts;

 private:
  mutable std::optional<api::SecretMask> secret_mask_;
  mutable std::once_flag secret_mask_once_;
};

}  // namespace tav::runner::calls
