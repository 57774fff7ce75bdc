/*
 * Answers a script's calls one by one and keeps the records they leave: steps, action records,
 * evidence and the phase's outcome. `run_call` turns a call away once the run has failed or its
 * time is up, settles a few operations itself and hands the others to `counted_call`, between
 * `prepare_trace` and `finish_trace`. All of it works on one `RunState`, whose `details`, frame
 * note and `pending_soft_message` are filled during a call and emptied around it, so calls must
 * not overlap. `finish_step` closes the last step before its evidence is captured, and
 * `finish_phase` closes what is still open and maps the run's failure to the phase's result.
 */
#include "runner/steps/step_loop.h"

#include <chrono>
#include <utility>

#include "base/async/timeout.h"
#include "base/json/members.h"
#include "base/text/quote.h"
#include "runner/api/app_operations.h"
#include "runner/api/evidence_text.h"
#include "runner/calls/deadlines.h"
#include "runner/calls/evidence_budget.h"
#include "runner/calls/run_records.h"
#include "runner/calls/text_args.h"
#include "runner/capture/action_log.h"
#include "runner/live/live_board.h"
#include "runner/page/event_log.h"
#include "runner/page/page_event_loop.h"
#include "runner/page/run_pages.h"
#include "runner/page/test_context.h"
#include "runner/steps/dispatch.h"
#include "runner/steps/internal/step_surface.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::steps {
namespace {

using namespace std::chrono_literals;

// This limit and the next go through `calls::capture_limit` together with the run, and what it
// returns is the timeout used. `kMarkLimit` is added to the clock as it stands.
constexpr auto kCaptureLimit = 10s;
constexpr auto kFrameLimit = 5s;
constexpr auto kMarkLimit = 1s;
constexpr std::uint32_t kFrameJpegQuality = 50;

using CallAnswer = engine::ScriptReply;

// The same text for any call that finds the run over. The reason is held by `state.control`, not
// by this reply.
CallAnswer ended() { return engine::ScriptReply::error(std::string(calls::kRunEnded)); }
CallAnswer answer_error(std::string text) { return engine::ScriptReply::error(std::move(text)); }
CallAnswer answer_null() { return engine::ScriptReply::value(json::Value()); }

// Arguments that are no array, a missing entry and an entry of another type all give the empty
// string, so a caller that must tell "" from nothing has to look at `args` itself, as `run_call`
// does for `assert`.
std::string first_string(const json::Value& args, std::size_t index = 0) {
  if (args.is_array() && index < args.size() && args[index].is_string())
    return args[index].get<std::string>();
  return {};
}

// Zero when `to` is not later than `from`: a negative difference would wrap to a huge unsigned
// number. Fractions are cut, so 1999 microseconds give 1.
std::uint64_t whole_ms(time::MonotonicInstant from, time::MonotonicInstant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

bool is_browser(const calls::RunState& state) { return state.browser != nullptr; }

// The number of the run's current page, or none (page 0, desktop runs).
std::optional<std::uint64_t> current_page_number(const calls::RunState& state) {
  if (!is_browser(state) || !state.browser->pages) return std::nullopt;
  const std::uint64_t current = state.browser->pages->lock()->current;
  if (current == 0) return std::nullopt;
  return current;
}

// The run's current page index, and whether the page at `index` is closed.
std::uint64_t current_index(const calls::RunState& state) { return state.browser->pages->lock()->current; }

// An index past the list, an empty slot and a page without state all count as closed. The list
// stays locked through the whole check, so the entry cannot be replaced between the tests.
bool page_closed_at(const calls::RunState& state, std::uint64_t index) {
  auto list = state.browser->pages->lock();
  if (index >= list->pages.size()) return true;
  const auto& page = list->pages[index];
  return !page || !page->state || page->state->closed.load();
}

// Does nothing on a desktop run, so callers need not ask which kind of run they serve.
boost::asio::awaitable<void> focus(calls::RunState& state) {
  if (is_browser(state)) co_await focus_page(*state.browser);
}

// Whether the end of a step takes evidence.
bool step_takes_evidence(const calls::RunState& state, api::StepOutcome outcome) {
  // Asked before the test's own setting, so it wins even over `Off`.
  if (state.options.capture_always) return true;
  switch (state.input.evidence) {
    case spec::EvidenceMode::Always:
      return true;
    case spec::EvidenceMode::Off:
      return false;
    default:
      // In the remaining case a step that passed takes nothing, and one that ended as `Failed` or
      // `Error` does.
      return outcome != api::StepOutcome::Passed;
  }
}

// Folds two failures into one result: the empty answer of a timeout becomes an error of its own,
// and an error of the screenshot itself is passed on. The caller has a single test to make.
boost::asio::awaitable<api::StepResult<std::vector<std::uint8_t>>> timed_screenshot(
    const calls::RunContext& run, surface::ScreenshotFormat format, std::chrono::seconds limit) {
  auto picture = co_await async::with_timeout(*run.clock, run.surface->screenshot(format),
                                              calls::capture_limit(run, limit));
  if (!picture) co_return api::StepError::error("screenshot timed out");
  co_return std::move(picture).value();
}

// The location object is the base and the tree goes in under "tree". A location that is no object
// is replaced by an empty one, so the tree is kept even when the location could not be read.
boost::asio::awaitable<api::StepResult<json::Value>> capture_tree_snapshot(
    const surface::RunSurface& surface) {
  auto tree = co_await surface.snapshot(page::SnapshotFor::Keeping);
  if (!tree) co_return tree.error();
  json::Value location = co_await surface.location();
  if (!location.is_object()) location = json::Value::object();
  json::Value root = std::move(tree).value();
  // A page's document is named after its title, which the location holds: the title is stored once.
  if (root.is_object() && json::text_or_empty(root, "role") == "RootWebArea") root.erase("name");
  location["tree"] = std::move(root);
  co_return location;
}

// --- the step call ---

// Ends what the calls so far went into, before another step takes them: a cleanup's placeholder
// goes, an open step passes.
boost::asio::awaitable<void> close_current_step(calls::RunState& state) {
  // The placeholder is dropped without `finish_step`, so it is neither published nor given
  // evidence. The flag is cleared first, and `step_open` goes with the record, or later calls
  // would count on a step that is gone.
  if (state.cleanup_placeholder) {
    state.cleanup_placeholder = false;
    if (!state.steps.empty()) state.steps.pop_back();
    state.step_open = false;
  } else if (state.step_open) {
    co_await finish_step(state, api::StepOutcome::Passed, std::nullopt, std::nullopt);
  }
}

boost::asio::awaitable<CallAnswer> step_call(calls::RunState& state, const json::Value& args,
                                             std::optional<std::uint32_t> line) {
  std::string name = first_string(args);
  if (name.empty())
    co_return answer_error(
        calls::record_step_error(state, api::StepError::error("a step needs a name"), "step", line));
  // Masked before the budget check and before anything stores it. The cleanup name below is built
  // from the masked form too.
  name = api::keep_script_text(name, state.secret_mask());
  // `main_result` is empty while the main part runs and holds a value during cleanup.
  // `counted_call` picks its limit by the same test.
  if (!state.main_result) {
    if (state.step_open) {
      co_await finish_step(state, api::StepOutcome::Passed, std::nullopt, std::nullopt);
      // Looked at when the next step begins, so the named step has run whole and its evidence is
      // taken by then. The option is compared with the name as stored, after masking.
      const std::string& finished = state.steps.back().name;
      if (state.options.stop_after_step && *state.options.stop_after_step == finished) {
        // The stop travels as a failure so that `run_call` turns away whatever the script still
        // calls. Its stopped mark and `Passed` outcome let `finish_phase` end the phase as passed.
        state.control->fail(engine::RunFailure{"stopped after step " + text::quoted(finished), std::nullopt,
                                               true, api::RunOutcome::Passed});
        co_return ended();
      }
    }
    // A step past the run's budget is not recorded: the calls that follow reopen the last one kept.
    if (calls::keep_step(state, name)) {
      calls::start_step(state, std::move(name));
    } else {
      calls::begin_unkept_step(state, std::move(name));
    }
    co_return answer_null();
  }
  // A cleanup step named "close" is budgeted and stored as "cleanup: close".
  std::string cleanup_name = "cleanup: " + name;
  if (!calls::keep_step(state, cleanup_name)) {
    // Without room for a new record the placeholder stays, unlike in `close_current_step`, which
    // would remove it. A real open step is ended here.
    if (!state.cleanup_placeholder && state.step_open)
      co_await finish_step(state, api::StepOutcome::Passed, std::nullopt, std::nullopt);
    calls::begin_unkept_step(state, std::move(cleanup_name));
    co_return answer_null();
  }
  co_await close_current_step(state);
  calls::start_step(state, std::move(cleanup_name));
  co_return answer_null();
}

CallAnswer secret_call(calls::RunState& state, const json::Value& args, std::optional<std::uint32_t> line) {
  // An answer from `check_secret_name` is the text of a problem; none means the name is good. The
  // script then gets null, not the secret's value.
  auto missing = calls::check_secret_name(state.input, first_string(args));
  if (!missing) return answer_null();
  return answer_error(
      calls::record_step_error(state, api::StepError::error(std::move(*missing)), "secret", line));
}

// --- counted calls ---

boost::asio::awaitable<CallAnswer> counted_call(calls::RunState& state, std::string_view op,
                                                const json::Value& args, std::optional<std::uint32_t> line) {
  // Counted before the test, so with a limit of 3 the calls 1 to 3 run and the fourth, which
  // brings the count to 4, fails the run. The second try in the loop below is not counted again.
  ++state.action_count;
  const bool cleanup = state.main_result.has_value();
  const std::uint32_t limit = cleanup ? state.input.limits.cleanup_actions : state.input.limits.max_actions;
  if (state.action_count > limit) {
    std::string message =
        "bounds: more than " + std::to_string(limit) + (cleanup ? " cleanup actions" : " actions");
    // Failing the run, and not just this call, keeps a script that catches the error from going
    // on: its next call meets the failure in `run_call`.
    state.control->fail(engine::RunFailure{message, line, false, api::RunOutcome::Error});
    co_return answer_error(std::move(message));
  }
  // Read once for both tries, so a retry gets the time that is left and no new allowance.
  const time::MonotonicInstant deadline = state.control->deadline();
  bool retried = false;
  const bool browser = is_browser(state) && state.browser->pages;
  for (;;) {
    // Noted before the dispatch, because the current page may change while the step runs.
    // Afterwards it could no longer be told which page the step started on.
    const std::uint64_t page_before = browser ? current_index(state) : 0;
    auto answer = co_await async::with_deadline(*state.clock, dispatch_step(state, op, args), deadline);
    if (!answer) {
      state.control->time_out(line);
      co_return ended();
    }
    api::StepResult<json::Value> result = std::move(answer).value();
    if (result) {
      // A step can come back with a value although the run failed meanwhile. The value is then
      // dropped, and the failure gets this call's line.
      if (state.control->failure()) {
        calls::fill_failure_line(state, line);
        co_return ended();
      }
      co_return engine::ScriptReply::value(std::move(result).value());
    }
    const api::StepError error = result.error();
    // A step on a page that closed under it (a pop-up that closes itself) fails, or meets its
    // element's document gone: it is tried once more on the page that has the focus now.
    if (!retried && error.retryable() && browser && page_closed_at(state, page_before)) {
      retried = true;
      co_await focus_page(*state.browser);
      const std::uint64_t after = current_index(state);
      if (after != page_before) {
        state.details.page = after;
        continue;
      }
    }
    std::string text = calls::record_step_error(state, error, op, line);
    calls::fill_failure_line(state, line);
    co_return answer_error(std::move(text));
  }
}

// --- the trace around a call ---

// Lets the context's event log catch up before an action: a mark posted behind every event the
// browser reported so far, and a wait (at most 1 s) until the event loop has handled it. When the
// loop does not answer in time, the mark is applied here, and the loop ignores it when it comes.
boost::asio::awaitable<void> mark_event_log(calls::RunState& state) {
  page::OpenedContext& browser = *state.browser;
  if (!browser.events || !browser.event_sender) co_return;
  page::PageEvents& events = *browser.events;
  const std::uint64_t mark = ++events.mark_requests;
  // Subscribed before the mark is sent. The other way round, the loop could handle the mark and
  // wake nobody before this call listens, and the wait would last its full time.
  auto woken = events.subscribe_marks();
  cdp::CdpEvent event;
  event.method = std::string(page::kMarkEventMethod);
  event.params = mark;
  browser.event_sender->send(std::move(event));
  const time::MonotonicInstant until = state.clock->monotonic_now() + kMarkLimit;
  // Tested again after each wake, since a wake need not be for this mark. Marks count upwards, so
  // a later one that is applied covers this one too. After a timed-out wait the loop comes round
  // once more, and the mark is applied by hand only if it is still outstanding.
  while (events.marks_applied() < mark) {
    if (state.clock->monotonic_now() >= until) {
      page::event_offset_ms(events, mark);
      co_return;
    }
    auto waited = co_await async::with_deadline(*state.clock, woken->wait(), until);
    if (waited && !waited.value()) co_return;  // the log's wake went away: nothing more to wait for
  }
}

// What must be known from before the call to write its record afterwards. `finish_trace` takes it
// by value and moves the summary's texts out.
struct TraceStart {
  capture::ActionSummary summary;
  time::MonotonicInstant start;
};

boost::asio::awaitable<TraceStart> prepare_trace(calls::RunState& state, std::string_view op,
                                                 const json::Value& args, std::optional<std::uint32_t> line) {
  // Focus comes first, as the page number read below must be that of the page the call will act
  // on. The details are replaced whole, so that nothing of an earlier call shows up in this
  // record.
  co_await focus(state);
  state.details = calls::ActionDetails{};
  state.details.page = current_page_number(state);
  if (is_browser(state) && api::is_action_op(op)) co_await mark_event_log(state);
  capture::ActionSummary summary = capture::action_summary(op, args);
  if (state.options.live)
    state.options.live->set_action(std::string(op), summary.selector, summary.arg, line);
  // Taken after the focus and the wait for the event log, so neither counts towards the action's
  // duration.
  const time::MonotonicInstant start = state.clock->monotonic_now();
  // Taken only to throw it away: a note left from before would otherwise name a frame for this
  // call.
  state.take_frame_note();
  co_return TraceStart{std::move(summary), start};
}

boost::asio::awaitable<void> finish_trace(calls::RunState& state, std::string_view op,
                                          std::optional<std::uint32_t> line, TraceStart trace,
                                          const CallAnswer& answer) {
  // Taken out even when no action log is kept, or the message would wait for a later call.
  std::optional<std::string> soft = std::exchange(state.pending_soft_message, std::nullopt);
  const bool action = api::is_action_op(op);
  if (state.actions) {
    capture::ActionRecord record;
    record.step = state.steps.empty() ? 0 : state.steps.size() - 1;
    record.op = std::string(op);
    record.selector = std::move(trace.summary.selector);
    // The summary made from the arguments wins. `details.arg`, which a step sets while it runs (as
    // `upload_step` does), fills in when the summary has none.
    record.arg = trace.summary.arg ? std::move(trace.summary.arg) : state.details.arg;
    record.line = line;
    record.offset_ms = whole_ms(state.started, trace.start);
    const json::Value* value = answer.as_value();
    // A soft assertion that fails still answers null like one that passes, so the pending message
    // is the one sign that tells them apart here.
    if (op == "softAssert" && soft && value != nullptr) {
      record.outcome = api::RunOutcome::Failed;
      record.error = std::move(soft);
    } else if (value != nullptr) {
      record.outcome = api::RunOutcome::Passed;
    } else if (const auto failure = state.control->failure()) {
      // A failed assertion is recorded as `Failed`; whatever else ended the run is recorded as
      // `Error`.
      record.outcome =
          failure->outcome == api::RunOutcome::Failed ? api::RunOutcome::Failed : api::RunOutcome::Error;
      record.error = failure->message;
    } else {
      record.outcome = api::RunOutcome::Error;
      record.error = *answer.as_error();
    }
    const bool element_op = op == "find" || op == "waitFor";
    // Null from `find` or `waitFor` records found as false, and an object records it as true.
    // `expectVisible` sets it for an object only. Other operations leave it unset, as does a step
    // that set `no_found`.
    if (!state.details.no_found && value != nullptr) {
      if (value->is_null() && element_op) record.found = false;
      if (value->is_object() && (element_op || op == "expectVisible")) record.found = true;
    }
    // Taken in every case, though used only when the answer does not decide the frame, so that it
    // does not outlive the call.
    std::optional<std::string> frame_note = state.take_frame_note();
    calls::ActionDetails details = std::exchange(state.details, calls::ActionDetails{});
    // For an element call that answered, the frame comes from the answer's own "frame" member. The
    // others, and calls that failed, use the note left by the step.
    if (value != nullptr && (element_op || op == "expectVisible")) {
      if (value->is_object() && value->contains("frame") && (*value)["frame"].is_string()) {
        record.in_frame = (*value)["frame"].get<std::string>();
      }
    } else {
      record.in_frame = std::move(frame_note);
    }
    record.result = std::move(details.result);
    record.page = details.page;
    record.fallback = std::move(details.fallback);
    // Measured before the frame is taken, so a slow screenshot does not lengthen the action.
    record.duration_ms = whole_ms(trace.start, state.clock->monotonic_now());
    const std::uint32_t seq = state.actions->record_action(std::move(record));
    co_await focus(state);
    if (action && !state.surface->gone()) {
      const surface::ScreenshotFormat format = surface::ScreenshotFormat::jpeg(kFrameJpegQuality);
      // The frame is an extra: a timeout or an error leaves the record without a picture and does
      // not touch the answer. `seq` ties the bytes to the record just written.
      auto frame = co_await async::with_timeout(*state.clock, state.surface->screenshot(format),
                                                calls::capture_limit(state, kFrameLimit));
      if (frame && frame.value()) {
        const auto& bytes = frame.value().value();
        state.actions->attach_frame(seq, std::string(bytes.begin(), bytes.end()));
      }
    }
  }
  if (state.options.live) state.options.live->clear_action(action);
}

}  // namespace

boost::asio::awaitable<engine::ScriptReply> run_call(calls::RunState& state, std::string_view op,
                                                     const json::Value& args,
                                                     std::optional<std::uint32_t> line) {
  // Comes before the failure test, so that a call arriving at or after the deadline first marks
  // the run as timed out, with its own line, and is then turned away below.
  if (state.clock->monotonic_now() >= state.control->deadline()) state.control->time_out(line);
  if (state.control->failure()) co_return ended();
  if (op == "step") co_return co_await step_call(state, args, line);
  // From here on the placeholder holds a call, and `close_current_step` will end it as a step
  // instead of removing it.
  state.cleanup_placeholder = false;
  if (op == "print") {
    calls::append_output(state, first_string(args));
    co_return answer_null();
  }
  if (op == "secret") co_return secret_call(state, args, line);

  // Must come before the trace: `finish_trace` files the action under the last step of the list.
  calls::ensure_step_open(state);
  TraceStart trace = co_await prepare_trace(state, op, args, line);
  CallAnswer answer = answer_null();
  // No condition is read: an `assert` that arrives here is a failure already.
  if (op == "assert") {
    std::string message = first_string(args);
    // The default is for a missing or non-string message. An empty string the script passed itself
    // is kept.
    if (!(args.is_array() && !args.empty() && args[0].is_string())) message = "assertion failed";
    state.control->fail(engine::RunFailure{api::keep_script_text(message, state.secret_mask()), line, false,
                                           api::RunOutcome::Failed});
    answer = answer_error(std::move(message));
  } else if (op == "softAssert") {
    // Nothing but the boolean true passes: a 1, a text or a missing argument counts as failed.
    const bool passed = args.is_array() && !args.empty() && args[0].is_boolean() && args[0].get<bool>();
    if (!passed) {
      std::string message =
          args.is_array() && args.size() > 1 && args[1].is_string()
              ? api::keep_script_text(args[1].get_ref<const std::string&>(), state.secret_mask())
              : "soft assertion failed";
      // The failure is noted without failing the run, so the answer stays null and the script goes
      // on. The message is copied here and then moved to where `finish_trace` picks it up.
      calls::add_soft_failure(state, api::SoftFailure{message, line, calls::running_step_name(state)});
      state.pending_soft_message = std::move(message);
    }
  } else {
    answer = co_await counted_call(state, op, args, line);
  }
  co_await finish_trace(state, op, line, std::move(trace), answer);
  co_return answer;
}

boost::asio::awaitable<void> finish_step(calls::RunState& state, api::StepOutcome outcome,
                                         std::optional<std::string> error,
                                         std::optional<std::uint32_t> line) {
  if (state.steps.empty()) co_return;
  api::Step& step = state.steps.back();
  // The time is read before any evidence is taken, so captures do not count towards the step.
  step.duration_ms = whole_ms(state.step_started, state.clock->monotonic_now());
  step.result = outcome;
  step.error = std::move(error);
  step.line = line;
  // The step is closed and published before the capture, which can take seconds: readers of the
  // steps see its outcome without waiting for the pictures.
  state.step_open = false;
  calls::publish_steps(state);
  if (!step_takes_evidence(state, outcome)) co_return;
  co_await capture_step_evidence(state, state.steps.size() - 1, std::nullopt, true);
}

boost::asio::awaitable<void> capture_step_evidence(calls::RunState& state, std::uint64_t step,
                                                   std::optional<std::string> label, bool with_tree) {
  co_await focus(state);
  // A view into `label`, which the coroutine holds by value, so it stays valid across the waits
  // below.
  const std::optional<std::string_view> label_view =
      label ? std::optional<std::string_view>(*label) : std::nullopt;
  const surface::ScreenshotFormat png_format = surface::ScreenshotFormat::png();
  auto png = co_await timed_screenshot(state, png_format, kCaptureLimit);
  if (png) {
    std::string name = calls::evidence_part_name(state, step, label_view, "png");
    std::string bytes(png.value().begin(), png.value().end());
    // Refused bytes lead to a second screenshot as JPEG, not a conversion of the first, so the two
    // may show different moments. There is no further fallback after it.
    if (!calls::push_evidence(state, step, std::move(name), api::EvidenceKind::Screenshot, "image/png",
                              std::move(bytes))) {
      const surface::ScreenshotFormat jpeg_format = surface::ScreenshotFormat::jpeg(kFallbackJpegQuality);
      auto jpeg = co_await timed_screenshot(state, jpeg_format, kCaptureLimit);
      if (jpeg) {
        std::string jpeg_name = calls::evidence_part_name(state, step, label_view, "jpg");
        std::string jpeg_bytes(jpeg.value().begin(), jpeg.value().end());
        calls::push_evidence(state, step, std::move(jpeg_name), api::EvidenceKind::Screenshot, "image/jpeg",
                             std::move(jpeg_bytes));
      }
    }
  }
  if (!with_tree) co_return;
  // One limit covers the tree and the location together.
  auto snapshot = co_await async::with_timeout(*state.clock, capture_tree_snapshot(*state.surface),
                                               calls::capture_limit(state, kCaptureLimit));
  // The first test is for the timeout, the second for a tree that could not be read.
  if (!snapshot || !snapshot.value()) co_return;
  // Masked as a tree: once written, a secret with a quote or a backslash is escaped past the mask.
  // A page's titles and the accessibility tree's texts come cut by the page or the browser, and
  // are masked as such.
  json::Value masked = std::move(snapshot.value()).value();
  if (is_browser(state)) {
    state.secret_mask().mask_page_location(masked, surface::kTitleReadChars);
  } else {
    state.secret_mask().mask_value(masked);
  }
  // Titles are cut as the run's other texts are (after the mask, so that no head of a secret is
  // left): a page may set one of many megabytes.
  const auto clip_title = [](json::Value& place) {
    if (auto* title = json::find_member(place, "title"); title != nullptr && title->is_string()) {
      *title = api::clip_text(title->get_ref<const std::string&>());
    }
  };
  clip_title(masked);
  // Besides the title at the top, each entry of "pages" may carry its own.
  if (auto* pages = json::find_member(masked, "pages"); pages != nullptr && pages->is_array()) {
    for (json::Value& page : *pages) clip_title(page);
  }
  std::string text = json::write_pretty(masked);
  std::string name = calls::evidence_part_name(state, step, label_view, "snapshot.json");
  calls::push_evidence(state, step, std::move(name), api::EvidenceKind::Snapshot, "application/json",
                       std::move(text));
}

boost::asio::awaitable<calls::PhaseResult> finish_phase(calls::RunState& state,
                                                        const std::optional<engine::RunFailure>& failure) {
  // The phase ends in the step that runs now, which its failure belongs to: kept past the budget
  // too, under its own name, after the last kept step that held its calls.
  if (state.unkept_step) {
    // The last kept step is still open for the calls it took over, and has to end before the
    // unkept one is added behind it.
    co_await close_current_step(state);
    calls::keep_unkept_step(state);
  }
  if (!failure || failure->stopped) {
    if (state.step_open) co_await finish_step(state, api::StepOutcome::Passed, std::nullopt, std::nullopt);
    calls::PhaseResult passed;
    if (failure) passed.message = failure->message;
    co_return passed;
  }
  calls::ensure_step_open(state);
  // A failed `assert` thus ends the step as `Failed`, and a call past the action limit ends it as
  // `Error`.
  const api::StepOutcome outcome = failure->outcome == api::RunOutcome::Failed  ? api::StepOutcome::Failed
                                   : failure->outcome == api::RunOutcome::Error ? api::StepOutcome::Error
                                                                                : api::StepOutcome::Passed;
  if (state.step_open) co_await finish_step(state, outcome, failure->message, failure->line);
  co_return calls::PhaseResult{failure->outcome, failure->message};
}

}  // namespace tav::runner::steps
