// The small operations that keep a run's records consistent around the calls of its script: step
// records, the printed output within its limit, and the run's failure with its script line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"
#include "runner/engine/run_control.h"

namespace tav::runner::calls {

// The answer of every call that meets a run that is ending.
inline constexpr std::string_view kRunEnded = "the run has ended";

// Appends a running step `name` (offset from the run's start, passed so far) and publishes the steps.
void start_step(RunState& state, std::string name);

// Whether the run keeps a step of `name` that its script begins, within `max_step_bytes` (equal is
// accepted): true charges it (`kKeptRecordBytes` and the name's bytes), false counts it in
// `steps_dropped`. The run's own steps ("start", "cleanup") are always kept, and never charged.
bool keep_step(RunState& state, std::string_view name);

// Notes that the script began the step `name`, which the budget did not keep (`keep_step`): its
// calls go on in the last kept step.
void begin_unkept_step(RunState& state, std::string name);

// The name of the step that runs now, kept or not; none before the first.
std::optional<std::string> running_step_name(const RunState& state);

// Keeps the step that runs now after all, when the budget did not keep it: begun at its own start,
// under its own name, and no longer counted in `steps_dropped`. The step that fails and the last
// step are always kept so, past the budget too. Nothing when the running step is a kept one. The
// caller ends the last kept step first.
void keep_unkept_step(RunState& state);

// Adds a soft failure within `max_soft_failure_bytes` (charged `kKeptRecordBytes`, its message's and
// its step's bytes; equal is accepted), or counts it in `soft_failures_dropped`.
void add_soft_failure(RunState& state, api::SoftFailure failure);

// What a kept step or soft failure is charged beyond its texts.
inline constexpr std::uint64_t kKeptRecordBytes = 64;

// Makes sure a step runs: reopens the last one (its duration still counted from its first
// beginning), or begins "start" when there is none.
void ensure_step_open(RunState& state);

// Shows the steps on the run's live board, the last one as running while a step is open.
void publish_steps(RunState& state);

// Adds `text` and a line feed to the run's output within `max_output`; the first text that does
// not fit is masked, cut at a character boundary and followed by "\n[output truncated]\n", and
// nothing is added after it. The live board gets every text (it masks on its side).
void append_output(RunState& state, std::string_view text);

// The run's failure for a call's error and the call's answer: "<context>: <message>" recorded as
// failed (Fail) or error (Error), kept as the script's texts are (`api::keep_script_text`; the answer
// is whole); for a stop, the time-out when the deadline has passed, and "the
// run has ended". The first failure recorded stays the run's.
std::string record_step_error(RunState& state, const api::StepError& error, std::string_view context,
                              std::optional<std::uint32_t> line);

// Gives the run's recorded failure `line` when it has none.
void fill_failure_line(RunState& state, std::optional<std::uint32_t> line);

// The failed soft assertions as one failure (outcome failed, the first one's line), counting those
// that were dropped; none without.
std::optional<engine::RunFailure> soft_failure_summary(const RunRecords& state);

// The script's uncaught error (message, line) as the run's failure "script error: <message>".
struct ScriptErrorText {
  std::string message;
  std::optional<std::uint32_t> line;
};
std::optional<engine::RunFailure> script_error_failure(const std::optional<ScriptErrorText>& error);

}  // namespace tav::runner::calls
