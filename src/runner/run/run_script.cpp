#include "runner/run/run_script.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/notify.h"
#include "base/async/timeout.h"
#include "base/json/value.h"
#include "runner/api/evidence.h"
#include "runner/api/evidence_text.h"
#include "runner/calls/evidence_budget.h"
#include "runner/calls/run_records.h"
#include "runner/calls/upload_args.h"
#include "runner/capture/action_log.h"
#include "runner/cdp/timeline.h"
#include "runner/check/script_lexer.h"
#include "runner/engine/script_call.h"
#include "runner/engine/script_thread.h"
#include "runner/live/live_board.h"
#include "runner/page/page_capture.h"
#include "runner/run/internal/run_bounds.h"
#include "runner/steps/step_loop.h"
#include "runner/surface/run_surfaces.h"

namespace tav::runner::run {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kCleanupPrefix = "cleanup: ";
constexpr std::string_view kJson = "application/json";

std::string params_text(const std::map<std::string, json::Value>& params) {
  if (params.empty()) return "{}";
  json::Value object = json::Value::object();
  for (const auto& [name, value] : params) object[name] = value;
  return json::write_compact(object);
}

// The exception that ended the main part, as the cleanup announcement reports it, its message kept
// as the script's texts are.
std::optional<calls::ScriptErrorText> announced_error(const std::vector<json::Value>& args,
                                                      const api::SecretMask& mask) {
  if (args.empty() || args.front().is_null()) return std::nullopt;
  const auto& reported = args.front();
  calls::ScriptErrorText error;
  if (reported.is_object()) {
    std::uint64_t left_out = 0;
    if (const auto cut = reported.find("left_out"); cut != reported.end() && cut->is_number_unsigned()) {
      left_out = cut->get<std::uint64_t>();
    }
    if (const auto message = reported.find("message"); message != reported.end() && message->is_string()) {
      error.message = api::keep_script_text(message->get_ref<const std::string&>(), mask, left_out);
    }
    if (const auto line = reported.find("line"); line != reported.end() && line->is_number_unsigned()) {
      const auto value = line->get<std::uint64_t>();
      if (value <= std::numeric_limits<std::uint32_t>::max()) error.line = static_cast<std::uint32_t>(value);
    }
  }
  return error;
}

// Hands the run over from its main part to its cleanup phase: the main part is settled with its
// first present failure, then the cleanup gets its own budget and step.
asio::awaitable<void> begin_cleanup(calls::RunState& state, const RunInput& test,
                                    const std::vector<json::Value>& args) {
  const auto script_error = announced_error(args, state.secret_mask());
  auto failure = state.control->take_failure();
  if (!failure) failure = calls::script_error_failure(script_error);
  if (!failure) failure = calls::soft_failure_summary(state);
  state.main_result = co_await steps::finish_phase(state, failure);
  state.control->start_cleanup(test.limits.cleanup);
  calls::reset_dialog_answers(state);
  state.action_count = 0;
  calls::start_step(state, "cleanup");
  state.cleanup_placeholder = true;
}

// Opens the test's start URL, bounded by the run's deadline; a failure is the run's and is
// recorded on a "start" step.
asio::awaitable<void> open_start_url(calls::RunState& state, const std::string& start_url) {
  const auto& live = state.options.live;
  if (live) live->set_action("navigate", std::nullopt, json::Value(start_url), std::nullopt);
  cdp::timeline_mark("start", "begins");
  auto navigation = state.surface->navigate(start_url);
  auto navigated =
      co_await async::with_deadline(*state.clock, std::move(navigation), state.control->deadline());
  cdp::timeline_mark("start", "ends");
  if (live) live->clear_action(true);
  if (!navigated) {
    calls::ensure_step_open(state);
    state.control->time_out(std::nullopt);
  } else if (!navigated.value()) {
    calls::ensure_step_open(state);
    (void)record_step_error(state, navigated.value().error(), "start", std::nullopt);
  }
}

// Serves the script's calls until it hangs up or `hard_deadline` passes.
asio::awaitable<void> serve_calls(calls::RunState& state, const RunInput& test,
                                  engine::ScriptCallReceiver& calls, time::MonotonicInstant hard_deadline) {
  while (true) {
    auto receiving = calls.receive();
    auto received = co_await async::with_deadline(*state.clock, std::move(receiving), hard_deadline);
    if (!received) {
      state.control->time_out(std::nullopt);
      co_return;
    }
    if (!received.value()) co_return;
    engine::ScriptCall call = std::move(*received.value());
    if (call.op == engine::kCleanupOp) {
      co_await begin_cleanup(state, test, call.args);
      call.reply.send(engine::ScriptReply::value(nullptr));
      continue;
    }
    json::Value args = json::Value::array();
    for (auto& arg : call.args) args.push_back(std::move(arg));
    const bool marked = cdp::timeline_enabled();
    if (marked)
      cdp::timeline_mark("call", "begins", fmt::format("op={} line={}", call.op, call.line.value_or(0)));
    auto answer = co_await steps::run_call(state, call.op, args, call.line);
    if (marked) cdp::timeline_mark("call", "ends", fmt::format("op={}", call.op));
    // A script thread that has gone no longer waits for its answer; the send then does nothing.
    call.reply.send(std::move(answer));
  }
}

// Runs the script on its own thread and serves its calls; gives the script's own error.
asio::awaitable<std::optional<calls::ScriptErrorText>> run_script_thread(calls::RunState& state,
                                                                         const RunInput& test,
                                                                         const internal::RunBounds& bounds) {
  auto [sender, receiver] = engine::make_script_call_channel();
  const auto finished = std::make_shared<async::Notify>();
  auto thread = engine::ScriptThread::start(test.script, params_text(test.params), std::move(sender),
                                            state.control, [finished] { finished->notify(); });
  const auto hard_deadline =
      state.control->deadline() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(bounds.hard_margin) +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(test.limits.cleanup);
  co_await serve_calls(state, test, receiver, hard_deadline);
  {
    // Calls the script still makes find the channel closed and are told that the run has ended.
    auto closed = std::move(receiver);
  }
  auto waiting = finished->wait();
  (void)co_await async::with_timeout(*state.clock, std::move(waiting), bounds.script_join);
  auto joined = thread.join_for(std::chrono::nanoseconds(0));
  if (!joined) {
    state.control->time_out(std::nullopt);
    thread.abandon();
    co_return std::nullopt;
  }
  if (!*joined) {
    auto error = std::move(*joined).error();
    co_return calls::ScriptErrorText{
        api::keep_script_text(error.message, state.secret_mask(), error.left_out), error.line};
  }
  co_return std::nullopt;
}

// Settles the run's outcome and message from its last phase (and the main part, after a cleanup).
asio::awaitable<calls::PhaseResult> settle(calls::RunState& state,
                                           const std::optional<calls::ScriptErrorText>& script_error) {
  auto failure = state.control->failure();
  if (!failure) failure = calls::script_error_failure(script_error);
  if (!state.main_result) {
    if (!failure) failure = calls::soft_failure_summary(state);
    co_return co_await steps::finish_phase(state, failure);
  }
  const auto cleanup = co_await steps::finish_phase(state, failure);
  if (cleanup.outcome != api::RunOutcome::Passed && state.main_result->outcome == api::RunOutcome::Passed) {
    co_return calls::PhaseResult{api::RunOutcome::Error, "cleanup failed: " + cleanup.message.value_or("")};
  }
  co_return *state.main_result;
}

// Appends the declared steps that no recorded step answers, as not run, within the run's budget of
// steps. Once the budget dropped steps, the declared ones may be among them: none is told as not run.
void add_unreached_steps(calls::RunState& state, const std::string& script) {
  if (state.steps_dropped > 0) return;
  std::vector<std::string> remaining;
  remaining.reserve(state.steps.size());
  step_names(state.steps, remaining);
  for (auto& declared : check::script_step_names(script)) {
    std::string name = api::keep_script_text(declared, state.secret_mask());
    if (const auto found = std::find(remaining.begin(), remaining.end(), name); found != remaining.end()) {
      remaining.erase(found);
      continue;
    }
    if (!calls::keep_step(state, name)) continue;
    api::Step step;
    step.name = std::move(name);
    step.result = api::StepOutcome::NotRun;
    state.steps.push_back(std::move(step));
  }
}

// The step that run-level evidence belongs to: the first that failed, else the last that ran, else
// the first; none when the run has no step at all.
std::optional<std::uint64_t> owning_step(const std::vector<api::Step>& steps) {
  if (steps.empty()) return std::nullopt;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].result == api::StepOutcome::Failed || steps[i].result == api::StepOutcome::Error) return i;
  }
  for (std::size_t i = steps.size(); i-- > 0;) {
    if (steps[i].result != api::StepOutcome::NotRun) return i;
  }
  return 0;
}

std::string masked_json_bytes(json::Value document, const calls::RunState& state) {
  state.secret_mask().mask_value(document, api::SecretMask::MemberNames::Kept);
  return json::write_compact(document);
}

// Keeps one log of the run (console, network, trace) for its owning step, or notes that the budget
// refused it.
void keep_run_log(calls::RunState& state, std::optional<std::uint64_t> owner, std::string name,
                  api::EvidenceKind kind, std::string_view what, std::string bytes) {
  if (add_evidence(state, owner, std::move(name), kind, kJson, std::move(bytes), false).accepted) return;
  calls::note_missing_evidence(
      state, calls::MissingEvidence{
                 .what = what, .step = owner, .taken = true, .reason = calls::budget_reason(state)});
}

// Keeps the run-level evidence: the page's console and network logs, the action trace and its
// frames, each within the run's evidence budget unless every part is to be kept. A log that the
// budget refuses is named in the output; frames are left out oldest first, as the trace tells.
void keep_run_evidence(calls::RunState& state, const TargetHandles& handles, const RunInput& test) {
  const bool plain_names = state.options.capture_always;
  const auto owner = owning_step(state.steps);
  auto part_name = [&](std::string plain) {
    return plain_names ? std::move(plain) : api::server_evidence_part(state.run_id, state.evidence.size());
  };
  if (handles.browser != nullptr && handles.browser->page != nullptr) {
    if (auto documents = page::page_capture_json(*handles.browser->page, state.steps)) {
      auto console = masked_json_bytes(std::move(documents->console), state);
      keep_run_log(state, owner, part_name(api::log_evidence_file(api::EvidenceKind::Console)),
                   api::EvidenceKind::Console, "console log", std::move(console));
      auto network = masked_json_bytes(std::move(documents->network), state);
      keep_run_log(state, owner, part_name(api::log_evidence_file(api::EvidenceKind::Network)),
                   api::EvidenceKind::Network, "network log", std::move(network));
    }
  }
  if (!state.actions) return;
  const auto actions = std::move(state.actions);
  if (!plain_names) {
    const auto bare = masked_json_bytes(capture::capture_actions_json(*actions, {}), state).size();
    const auto used = bare + 64 + state.evidence_bytes;
    const auto limit = test.limits.max_evidence;
    actions->trim_frames(limit > used ? limit - used : 0);
  }
  std::map<std::uint32_t, std::uint64_t> positions;
  for (const auto& frame : actions->frames()) {
    auto name = part_name(api::frame_evidence_file(frame.number));
    const auto added = add_evidence(state, frame.step, std::move(name), api::EvidenceKind::Frame,
                                    "image/jpeg", frame.jpeg, false);
    if (added.accepted) positions[frame.number] = added.position;
  }
  auto trace = masked_json_bytes(capture::capture_actions_json(*actions, positions), state);
  keep_run_log(state, owner, part_name(api::log_evidence_file(api::EvidenceKind::Trace)),
               api::EvidenceKind::Trace, "trace", std::move(trace));
}

bool keeps_run_evidence(const RunOptions& options, spec::EvidenceMode mode, api::RunOutcome outcome) {
  if (options.capture_always || mode == spec::EvidenceMode::Always) return true;
  return mode != spec::EvidenceMode::Off && outcome != api::RunOutcome::Passed;
}

// The end of the run: outcome, unreached steps, duration, evidence, the host guard's line, and the
// state handed over to the result, masked.
asio::awaitable<api::RunResult> end_run(calls::RunState& state, api::RunResult result,
                                        const TargetHandles& handles, const RunInput& test,
                                        const std::optional<calls::ScriptErrorText>& script_error) {
  const auto settled = co_await settle(state, script_error);
  result.result = settled.outcome;
  result.message = settled.message;
  add_unreached_steps(state, test.script);
  result.duration_ms = internal::elapsed_ms(*state.clock, state.started);
  if (keeps_run_evidence(state.options, test.evidence, settled.outcome))
    keep_run_evidence(state, handles, test);
  if (handles.guard_proxy) {
    for (auto& host : handles.guard_proxy->blocked_hosts()) state.control->add_note(std::move(host));
  }
  if (const auto notes = state.control->notes(); !notes.empty()) {
    calls::append_output(state,
                         "host guard blocked requests to: " + fmt::format("{}", fmt::join(notes, ", ")));
  }
  if (!state.output.empty()) result.output = std::move(state.output);
  // Said past the output's own budget, as the output's cut is.
  if (state.steps_dropped > 0)
    api::push_note_line(result.output, fmt::format("[{} steps not kept]", state.steps_dropped));
  if (state.soft_failures_dropped > 0)
    api::push_note_line(result.output,
                        fmt::format("[{} soft failures not kept]", state.soft_failures_dropped));
  for (const auto& line : calls::missing_evidence_lines(state)) api::push_note_line(result.output, line);
  result.steps = std::move(state.steps);
  result.evidence = std::move(state.evidence);
  result.soft_failures = std::move(state.soft_failures);
  api::mask_result_secrets(result, state.secret_mask());
  co_return result;
}

}  // namespace

void step_names(const std::vector<api::Step>& steps, std::vector<std::string>& out) {
  for (const auto& step : steps) {
    std::string_view name = step.name;
    if (name.starts_with(kCleanupPrefix)) name.remove_prefix(kCleanupPrefix.size());
    out.emplace_back(name);
  }
}

namespace internal {

asio::awaitable<api::RunResult> run_script_within(api::RunResult result, time::MonotonicInstant started,
                                                  std::shared_ptr<surface::RunSurface> surface,
                                                  TargetHandles handles,
                                                  std::shared_ptr<engine::RunControl> control,
                                                  const RunInput& test, const RunOptions& options,
                                                  bool navigate, RunBounds bounds, api::SecretMask mask) {
  calls::RunState state(test, options, std::move(surface), std::move(control), started, std::move(mask));
  state.run_id = result.run_id;
  state.browser = handles.browser;
  if (handles.guard_proxy) state.guard_proxy = http::ProxyAddress{"127.0.0.1", handles.guard_proxy->port()};
  if (const auto* page = state.surface->page_parts(); page && page->allowed_hosts) {
    state.allowed_hosts = *page->allowed_hosts;
  } else if (const auto* desktop = state.surface->desktop_run(); desktop && desktop->hosts) {
    state.allowed_hosts = *desktop->hosts;
  }
  const bool traced = options.trace_always || test.evidence == spec::EvidenceMode::Trace ||
                      test.evidence == spec::EvidenceMode::Always;
  if (traced)
    state.actions = std::make_unique<capture::ActionLog>(test.limits.max_evidence, state.secret_mask());

  if (navigate && test.browser) co_await open_start_url(state, test.browser->start_url);
  std::optional<calls::ScriptErrorText> script_error;
  if (!state.control->failure()) script_error = co_await run_script_thread(state, test, bounds);
  co_return co_await end_run(state, std::move(result), handles, test, script_error);
}

}  // namespace internal

}  // namespace tav::runner::run
