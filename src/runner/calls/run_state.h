// What one script run shares between its request loop, the step loop, the dispatcher, the
// checkpoints and the evidence code: the test as the run takes it (`RunInput`), what the caller
// decided for the run (`RunOptions`), and the state of the running script (`RunState`).
//
// `RunState` is created by the run before the script starts, owned by the run's task and lent by
// reference to one call at a time; only `frame_note` is read and written under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "base/time/clock.h"
#include "base/uuid.h"
#include "runner/api/run_result.h"
#include "runner/capture/action_log.h"
#include "runner/capture/capture_log.h"
#include "runner/capture/capture_records.h"
#include "runner/engine/run_control.h"
#include "runner/http/http_request.h"
#include "runner/surface/run_surface.h"
#include "spec/objects/browser_section.h"
#include "spec/objects/compiled_test.h"
#include "spec/objects/value_forms.h"

namespace tav::runner {

class LiveBoard;
class CancelToken;
struct OpenedContext;

// The limits of one run. The defaults are those of the runs the agent starts by itself; a case run
// takes its own from the case's bounds.
struct RunLimits {
  std::chrono::milliseconds timeout{600'000};
  std::chrono::milliseconds max_wait{60'000};
  std::chrono::milliseconds cleanup{60'000};
  std::uint64_t max_output = 262'144;
  std::uint64_t max_evidence = 16'777'216;
  std::uint32_t max_pages = 8;
  std::uint32_t max_downloads = 50;
  std::uint64_t max_download_bytes = 32ull << 20;   // one download
  std::uint64_t max_download_total = 128ull << 20;  // all downloads of the run
  std::uint32_t max_actions = 4096;
  std::uint32_t cleanup_actions = 512;
};

// The test as the run engine takes it, built by the caller from the delivered test and borrowed,
// unchanged, for the whole run.
struct RunInput {
  std::string name;
  std::optional<spec::Browser> browser;  // absent for a desktop test
  std::optional<spec::Desktop> desktop;  // absent for a browser test
  std::string script;
  std::string script_hash;
  std::map<std::string, json::Value> params;
  std::optional<std::string> monitor;
  std::optional<std::string> environment;
  std::int64_t revision = 0;
  std::chrono::milliseconds timeout{600'000};  // the test's own time-out
  RunLimits limits;
  // The test's secret names -> values (never logged), and the withheld ones with their reasons.
  std::map<std::string, std::string> secrets;
  std::map<std::string, std::optional<std::string>> withheld_secrets;
  spec::EvidenceMode evidence = spec::EvidenceMode::Failure;
  std::map<std::string, spec::FileContent> files;
};

// What the caller decides for one run, lent to `run_test` for the whole run.
struct RunOptions {
  std::vector<std::string> extra_hosts;
  std::vector<std::string> extra_app_args;
  std::optional<std::filesystem::path> downloads_dir;
  std::uint64_t skipped_since_last = 0;
  std::shared_ptr<CancelToken> cancel;
  std::shared_ptr<LiveBoard> live;
  // A local run stops after the step of this name ("stopped after step …", passed).
  std::optional<std::string> stop_after_step;
  // Console and network capture from the start, every run-level evidence kept under plain names.
  bool capture_always = false;
  // A trace is recorded whatever the test's evidence mode.
  bool trace_always = false;
};

// What the current call touched; reset before and taken after each traced call.
struct ActionDetails {
  std::optional<std::uint64_t> page;
  std::optional<json::Value> arg;
  std::optional<json::Value> result;
  std::optional<SelectorFallback> fallback;
  bool no_found = false;
};

// The main part's end, kept while the cleanup phase runs.
struct PhaseResult {
  RunOutcome outcome = RunOutcome::Passed;
  std::optional<std::string> message;
};

struct RunState {
  RunState(const RunInput& input, const RunOptions& options, std::shared_ptr<RunSurface> surface,
           std::shared_ptr<RunControl> control, time::MonotonicInstant started)
      : input(input),
        options(options),
        surface(std::move(surface)),
        control(std::move(control)),
        started(started),
        step_started(started) {}

  const RunInput& input;
  const RunOptions& options;
  // Never null: the run's page or desktop, shared with the live views.
  std::shared_ptr<RunSurface> surface;
  std::shared_ptr<RunControl> control;
  Uuid run_id;
  // Every instant of the step loop is read here; the system's clocks unless a test sets its own.
  std::shared_ptr<const time::Clock> clock = std::make_shared<const time::SystemClock>();
  // The run's open browser context (page events, files, pages); null on a desktop run.
  OpenedContext* browser = nullptr;
  // Where the run's guard proxy listens, for the script's own HTTP requests.
  std::optional<ProxyAddress> guard_proxy;
  // The hosts the run admits, for the host policy of the script's own HTTP requests.
  std::vector<std::string> allowed_hosts;
  // The total of the script's explicit waits (`app.wait`).
  std::chrono::nanoseconds explicit_waits{0};

  ActionDetails details;
  std::vector<Step> steps;
  std::string output;
  bool output_truncated = false;
  std::vector<Evidence> evidence;  // each with its bytes
  std::uint64_t evidence_bytes = 0;
  std::vector<SoftFailure> soft_failures;
  // Present when the test's evidence mode is "trace" or "always", or `trace_always` is set.
  std::unique_ptr<ActionLog> actions;
  std::optional<std::string> pending_soft_message;
  std::optional<PhaseResult> main_result;
  time::MonotonicInstant started;
  time::MonotonicInstant step_started;
  std::uint32_t action_count = 0;
  std::uint32_t screenshot_count = 0;
  bool step_open = false;
  bool cleanup_placeholder = false;

  // The frame named by the selector the dispatcher acted on during the current call.
  void set_frame_note(std::optional<std::string> frame) {
    std::lock_guard lock(frame_mutex_);
    frame_note_ = std::move(frame);
  }
  std::optional<std::string> take_frame_note() {
    std::lock_guard lock(frame_mutex_);
    return std::exchange(frame_note_, std::nullopt);
  }

 private:
  std::mutex frame_mutex_;
  std::optional<std::string> frame_note_;
};

}  // namespace tav::runner
