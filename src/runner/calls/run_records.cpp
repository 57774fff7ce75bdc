/*
 * Keeps the run's records (steps, soft failures, output, the failure itself) within their limits
 * and counts what does not fit. A new step is first put to `keep_step`; if accepted it goes to
 * `start_step`, else to `begin_unkept_step`, from which `keep_unkept_step` can still bring it into
 * the list. Step numbers are worked out from the kept and dropped counts together, so these
 * functions rely on that order. Changes to the steps reach the live board through `publish_steps`.
 */
#include "runner/calls/run_records.h"

#include <utility>

#include "fmt/format.h"
#include "runner/api/evidence_text.h"
#include "runner/live/live_board.h"

namespace tav::runner::calls {
namespace {

constexpr std::string_view kTruncatedMarker = "\n[output truncated]\n";

// Cuts to whole milliseconds, 1.9 ms to 1. An end before the start gives 0, as a negative count
// would become a huge unsigned one.
std::uint64_t whole_ms(time::MonotonicInstant from, time::MonotonicInstant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// True for the second and later bytes of a UTF-8 character, which have the form 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void start_step(RunState& state, std::string name) {
  const time::MonotonicInstant now = state.clock->monotonic_now();
  api::Step step;
  step.name = std::move(name);
  step.offset_ms = whole_ms(state.started, now);
  // Dropped steps use up numbers too: after 3 kept and 2 dropped, the next step is number 6.
  step.number = state.steps.size() + state.steps_dropped + 1;
  state.steps.push_back(std::move(step));
  state.step_started = now;
  state.step_open = true;
  state.unkept_step.reset();
  state.screenshot_count = 0;
  publish_steps(state);
}

bool keep_step(RunState& state, std::string_view name) {
  const std::uint64_t size = kKeptRecordBytes + name.size();
  // Reaching the limit exactly is accepted. A refused step adds no bytes, so one with a shorter
  // name may still fit later.
  if (state.step_bytes + size > state.input.limits.max_step_bytes) {
    ++state.steps_dropped;
    return false;
  }
  state.step_bytes += size;
  return true;
}

// The number has no "+ 1", unlike in `start_step`: with 3 kept and 2 dropped, this one included,
// it is 5.
void begin_unkept_step(RunState& state, std::string name) {
  // `keep_step` has counted it among those dropped.
  state.unkept_step = UnkeptStep{.name = std::move(name),
                                 .started = state.clock->monotonic_now(),
                                 .number = state.steps.size() + state.steps_dropped};
}

std::optional<std::string> running_step_name(const RunState& state) {
  if (state.unkept_step) return state.unkept_step->name;
  if (state.steps.empty()) return std::nullopt;
  return state.steps.back().name;
}

void keep_unkept_step(RunState& state) {
  if (!state.unkept_step) return;
  // Moved out first, because `start_step` resets `unkept_step`.
  UnkeptStep step = std::move(*state.unkept_step);
  start_step(state, std::move(step.name));
  // `start_step` has used the present time and a number one too high, as the step still counts as
  // dropped. With 3 kept and 2 dropped it sets 6, which goes back to 5; after the decrement the
  // next step gets 4 + 1 + 1 = 6.
  state.steps.back().offset_ms = whole_ms(state.started, step.started);
  state.steps.back().number = step.number;
  state.step_started = step.started;
  if (state.steps_dropped > 0) --state.steps_dropped;
}

void add_soft_failure(RunState& state, api::SoftFailure failure) {
  const std::uint64_t size =
      kKeptRecordBytes + failure.message.size() + (failure.step ? failure.step->size() : 0);
  if (state.soft_failure_bytes + size > state.input.limits.max_soft_failure_bytes) {
    ++state.soft_failures_dropped;
    return;
  }
  state.soft_failure_bytes += size;
  state.soft_failures.push_back(std::move(failure));
}

void ensure_step_open(RunState& state) {
  if (state.step_open) return;
  if (state.steps.empty()) {
    start_step(state, "start");
    return;
  }
  // Opens the last step again with its old start time, adding no new entry.
  state.step_open = true;
  publish_steps(state);
}

void publish_steps(RunState& state) {
  if (!state.options.live) return;
  std::optional<time::MonotonicInstant> running;
  if (state.step_open) running = state.step_started;
  state.options.live->set_steps(state.steps, running);
}

void append_output(RunState& state, std::string_view text) {
  // The live board gets each text whole, also after the kept output has been cut.
  if (state.options.live) state.options.live->push_output(text);
  if (state.output_truncated) return;
  const std::uint64_t used = state.output.size();
  const std::uint64_t limit = state.input.limits.max_output;
  // Strictly less, to leave room for the line feed: with a limit of 100 and 90 used, a text of 9
  // bytes fits and one of 10 is cut.
  if (used + text.size() < limit) {
    state.output.append(text);
    state.output += '\n';
    return;
  }
  // A whole text is masked with the finished result; a cut one is masked before the cut, which
  // could otherwise leave the head of a secret that straddles it where no mask finds it.
  const std::string masked = state.secret_mask().mask(text);
  text = masked;
  // With a limit of 100, 50 used and a marker of 20 bytes, 30 are kept. When not even the marker
  // has room, `keep` is 0 and the marker is appended all the same.
  std::uint64_t keep = limit >= used + kTruncatedMarker.size() ? limit - used - kTruncatedMarker.size() : 0;
  // Masking may have changed the length, so the bound is the masked text's size. The loop below
  // then steps back to the start of a character, so that none is split.
  if (keep > text.size()) keep = text.size();
  while (keep > 0 && keep < text.size() && is_continuation(text[keep])) --keep;
  state.output.append(text.substr(0, keep));
  state.output += kTruncatedMarker;
  state.output_truncated = true;
}

std::string record_step_error(RunState& state, const api::StepError& error, std::string_view context,
                              std::optional<std::uint32_t> line) {
  if (error.kind() == api::StepError::Kind::Stopped) {
    // A stop before the deadline leaves the control as it is, so that whatever ended the run stays
    // on record.
    if (state.clock->monotonic_now() >= state.control->deadline()) {
      state.control->time_out(line);
    }
    return std::string(kRunEnded);
  }
  std::string text = fmt::format("{}: {}", context, error.message());
  const api::RunOutcome outcome =
      error.kind() == api::StepError::Kind::Fail ? api::RunOutcome::Failed : api::RunOutcome::Error;
  state.control->fail(
      engine::RunFailure{api::keep_script_text(text, state.secret_mask()), line, false, outcome});
  return text;
}

void fill_failure_line(RunState& state, std::optional<std::uint32_t> line) {
  std::optional<engine::RunFailure> failure = state.control->failure();
  // `failure` is a copy, so the line reaches the control only through `set_failure`. A line
  // already known is not replaced.
  if (!failure || !line || failure->line) return;
  failure->line = line;
  state.control->set_failure(std::move(*failure));
}

std::optional<engine::RunFailure> soft_failure_summary(const RunRecords& state) {
  const auto& failures = state.soft_failures;
  // Dropped failures count in the total but cannot be described: 2 kept and 1 dropped give "3 soft
  // assertions failed: " and two descriptions.
  const std::uint64_t count = failures.size() + state.soft_failures_dropped;
  if (count == 0) return std::nullopt;
  engine::RunFailure summary;
  if (!failures.empty()) summary.line = failures.front().line;
  summary.outcome = api::RunOutcome::Failed;
  // The second test guards `front()`, as the only failure may be a dropped one.
  if (count == 1 && !failures.empty()) {
    summary.message = "soft assertion failed: " + failures.front().message;
    return summary;
  }
  std::string described;
  for (const api::SoftFailure& failure : failures) {
    if (!described.empty()) described += "; ";
    if (failure.step && failure.line) {
      described += fmt::format("[{} line {}] ", *failure.step, *failure.line);
    } else if (failure.step) {
      described += fmt::format("[{}] ", *failure.step);
    } else if (failure.line) {
      described += fmt::format("[line {}] ", *failure.line);
    }
    described += failure.message;
  }
  summary.message = fmt::format("{} soft assertions failed: {}", count, described);
  return summary;
}

std::optional<engine::RunFailure> script_error_failure(const std::optional<ScriptErrorText>& error) {
  if (!error) return std::nullopt;
  return engine::RunFailure{"script error: " + error->message, error->line, false, api::RunOutcome::Error};
}

}  // namespace tav::runner::calls
