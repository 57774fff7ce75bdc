/*
 * Looks up a checkpoint operation by name and runs its handler, a coroutine that checks its
 * arguments before the first try and then loops. A round tests whether the run was stopped, asks
 * the surface under a time bound, judges the answer, and ends in `pause_before_next`, which
 * decides between another round and giving up. An answer that does not come in time is a miss, not
 * an error, and what earlier rounds saw is kept in locals outside the loop so that the final
 * message can describe it. Frame notes and action results go into the shared `RunState` along the
 * way.
 */
#include "runner/checkpoints/checkpoint.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/async/sleep.h"
#include "runner/api/app_operations.h"
#include "runner/api/evidence_text.h"
#include "runner/api/wait_tries.h"
#include "runner/calls/call_args.h"
#include "runner/calls/deadlines.h"
#include "runner/calls/element_answer.h"
#include "runner/checkpoints/image_check.h"
#include "runner/checkpoints/options.h"
#include "runner/checkpoints/table_check.h"
#include "runner/engine/run_control.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::checkpoints {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// How long a checkpoint pauses after a miss, and how long one table read may wait for its table.
constexpr milliseconds kCheckpointPoll{100};
constexpr milliseconds kImagePoll{150};
constexpr milliseconds kTableReadBound{150};

time::MonotonicInstant now(const calls::RunState& state) { return state.clock->monotonic_now(); }

// Pauses for `poll`, or until `deadline` when that comes first. False, without a pause, when the
// deadline has passed: the checkpoint has made its last attempt.
asio::awaitable<bool> pause_before_next(const calls::RunState& state, time::MonotonicInstant deadline,
                                        milliseconds poll) {
  // With a deadline 250 ms away, a 100 ms poll and tries that answer at once, tries start at about
  // 0, 100, 200 and 250 ms. The last pause is cut to 50 ms but still returns true, so the state at
  // the deadline gets looked at too. The call after that try finds the deadline reached and
  // returns false.
  const time::Clock& clock = *state.control->clock();
  const auto at = clock.monotonic_now();
  if (at >= deadline) co_return false;
  co_await async::sleep_for(clock, std::min<std::chrono::nanoseconds>(deadline - at, poll));
  co_return true;
}

// What a checkpoint none of whose tries was answered saw: "the page did not answer within 2.0s",
// the time the checkpoint was given.
std::string unanswered(const calls::RunState& state, time::MonotonicInstant start,
                       time::MonotonicInstant deadline) {
  return fmt::format("{} within {}s", api::no_answer_text(state.surface->is_browser()),
                     api::asked_seconds(start, deadline));
}

// The selector list at `index`, which must fit the run's surface.
api::StepResult<calls::SelectorList> fitting_selectors(const calls::RunState& state, const json::Value& args,
                                                       std::size_t index) {
  TAV_TRY(calls::SelectorList selectors, calls::selector_arg(args, index));
  // A selector of the wrong kind can never match, so it is refused here, before the loop, instead
  // of being retried until the deadline.
  if (auto misfit = calls::check_selectors_fit_surface(state, selectors)) return std::move(*misfit);
  return selectors;
}

// The options object at `index`; an empty object when the argument is missing or null.
api::StepResult<json::Value> checkpoint_options(const json::Value& args, std::size_t index,
                                                std::span<const std::string_view> known) {
  TAV_TRY(std::optional<json::Value> given, calls::options_arg(args, index, known));
  if (!given) return json::Value::object();
  return std::move(*given);
}

// The options at `index` and the deadline their `timeout` gives.
struct ReadOptions {
  // Kept after the timeout has been read, because some checkpoints take further flags such as
  // `exact` or `contains` from the same object.
  json::Value options;
  time::MonotonicInstant deadline;
};

// Turns the options argument into one fixed deadline that the whole checkpoint shares; the tries
// do not extend it. `checkpoint` is the name that goes into the error messages.
api::StepResult<ReadOptions> read_options(const calls::RunState& state, const json::Value& args,
                                          std::size_t index, std::span<const std::string_view> known,
                                          std::string_view checkpoint) {
  TAV_TRY(json::Value options, checkpoint_options(args, index, known));
  TAV_TRY(const std::optional<double> timeout, read_timeout_option(checkpoint, options));
  // The timeout has to be read before this line, since `options` is moved from here.
  return ReadOptions{std::move(options), calls::wait_deadline(state, timeout)};
}

// A boolean option; none when absent or null.
api::StepResult<std::optional<bool>> read_flag_option(const json::Value& options, const char* name,
                                                      std::string_view checkpoint) {
  const auto flag = options.find(name);
  if (flag == options.end() || flag->is_null()) return std::optional<bool>();
  // No conversion takes place: `{exact: 1}` or `{exact: "true"}` is an error, while `{exact:
  // null}` reads the same as leaving the option out.
  if (!flag->is_boolean())
    return api::StepError::error(fmt::format("{}: {} must be true or false", checkpoint, name));
  return std::optional<bool>(flag->get<bool>());
}

// What one look for a selector found.
struct ProbeAnswer {
  // Image-template matches count as visible.
  bool visible = false;
  // The frame of a page element found inside a child frame.
  std::optional<std::string> frame;
  bool image_template = false;
  // The surface's own handle for the match, passed back to it when the element is read, described
  // or captured.
  surface::Located located;
};

// Reduces the kinds of match a surface can return to one shape, so that the scans need only look
// at `visible`. Whatever is neither a page element nor a desktop element is treated as an image
// match.
ProbeAnswer probe_answer(surface::Located located) {
  // The handle is moved into the answer first, and the pointers below are taken from there,
  // because the parameter has been moved from by then.
  ProbeAnswer answer{.located = std::move(located)};
  if (const auto* element = std::get_if<page::ElementHandle>(&answer.located)) {
    answer.visible = element->visible;
    answer.frame = element->frame_label;
  } else if (const auto* element = std::get_if<desktop::protocol::Element>(&answer.located)) {
    answer.visible = element->visible;
  } else {
    answer.visible = true;
    answer.image_template = true;
  }
  return answer;
}

// The first visible answer of `selectors`, looked for in list order, with its index.
struct VisibleCandidate {
  // Position in the selector list. An index above 0 means that a fallback selector matched, and it
  // also picks the selector for messages.
  std::size_t index = 0;
  ProbeAnswer answer;
};

// Result of one pass over the selector list. `saw_hidden` covers just the candidates tried before
// the visible one, as the pass stops there.
struct Scan {
  std::optional<VisibleCandidate> visible;
  bool saw_hidden = false;
};

// Tries the selectors in order and stops at the first visible match, so earlier entries take
// precedence. For a list A, B, C where A is missing, B is hidden and C is visible, the result is
// index 2 with `saw_hidden` set. An error from `locate` ends the pass and is handed to the caller,
// whereas a selector without a match is just skipped.
asio::awaitable<api::StepResult<Scan>> scan_candidates(const calls::RunState& state,
                                                       const calls::SelectorList& selectors) {
  Scan scan;
  for (std::size_t index = 0; index < selectors.size(); ++index) {
    TAV_CO_TRY(auto probed, co_await state.surface->locate(selectors[index], state.input.files));
    if (!probed) continue;
    std::optional<ProbeAnswer> answer = probe_answer(std::move(*probed));
    if (!answer->visible) {
      scan.saw_hidden = true;
      continue;
    }
    scan.visible = VisibleCandidate{index, std::move(*answer)};
    break;
  }
  co_return scan;
}

// What the scans of a checkpoint saw so far: a hidden candidate, or none visible.
struct ScansSeen {
  bool hidden = false;
  bool none_visible = false;
  // A visible candidate's own answer came (its document gone, or its value read).
  bool candidate_answered = false;
};

// One scan bounded by `until`: the first visible candidate, or none when no candidate is visible or
// the scan was not answered in time (a failed try), noted in `seen` when it answered.
asio::awaitable<api::StepResult<std::optional<VisibleCandidate>>> scan_by(
    const calls::RunState& state, const calls::SelectorList& selectors, time::MonotonicInstant until,
    ScansSeen& seen) {
  // Two layers come back: an empty optional means that time ran out, and a filled one holds either
  // the scan or its error. A timeout must leave `seen` untouched, because it says nothing about
  // whether the element exists.
  auto scanned = co_await api::answered_by(*state.control->clock(), scan_candidates(state, selectors), until);
  if (!scanned) co_return std::optional<VisibleCandidate>();
  TAV_CO_TRY(auto scan, std::move(*scanned));
  // The flags accumulate over the tries and are not reset, so an element that was hidden once is
  // still reported as hidden if it has disappeared by the deadline.
  seen.hidden = seen.hidden || scan.saw_hidden;
  // `scan.visible` is tested here before the return below moves it out.
  seen.none_visible = seen.none_visible || !scan.visible;
  co_return std::move(scan.visible);
}

// Polls the current URL until it contains the expected text, or equals it when `exact` is true,
// and answers with the masked URL. Without `exact`, `/cart` holds for a URL ending in
// `/cart?id=4`; with it, the whole URL must be the same. An empty expected string is contained in
// every URL, so without `exact` it holds on the first answer.
asio::awaitable<api::StepResult<json::Value>> expect_url(calls::RunState& state, const json::Value& args) {
  constexpr std::string_view kDesktopRefusal = "app.expectUrl is for browser tests";
  if (!state.surface->is_browser()) co_return api::StepError::error(std::string(kDesktopRefusal));
  const json::Value expected_arg = calls::json_arg(args, 0);
  if (!expected_arg.is_string()) {
    // A secret handle is not a string either; it is singled out so that the script gets a message
    // naming the real cause.
    if (is_secret_handle(expected_arg)) {
      co_return api::StepError::error("expectUrl expected URL must be a plain string, never a secret");
    }
    co_return api::StepError::error("expectUrl needs an expected string");
  }
  const std::string expected = expected_arg.get<std::string>();
  auto read = read_options(state, args, 1, kUrlOptions, "expectUrl");
  if (!read) co_return std::move(read).error();
  auto exact_flag = read_flag_option(read.value().options, "exact", "expectUrl");
  if (!exact_flag) co_return std::move(exact_flag).error();
  const bool exact = exact_flag.value().value_or(false);
  const api::SecretMask mask = state.secret_mask().reading();
  std::optional<std::string> last_url;
  const auto started = now(state);
  const time::Clock& clock = *state.control->clock();
  for (;;) {
    // Tested at the start of every round, so a run that stops during a pause ends as stopped and
    // not as a failed expectation.
    if (state.control->expired()) co_return api::StepError::stopped();
    // Tested again because other code can run while this coroutine is suspended, and `current_url`
    // is meant for a browser surface.
    if (!state.surface->is_browser()) co_return api::StepError::error(std::string(kDesktopRefusal));
    auto current = co_await api::answered_by(clock, state.surface->current_url(),
                                             api::try_deadline(clock, read.value().deadline));
    if (current) {
      // An error that did arrive ends the checkpoint at once; just a missing answer leads to
      // another try.
      TAV_CO_TRY(auto url, std::move(*current));
      // The URL is masked before it is compared, so the expected text has to match the masked
      // form, which is also what the script receives.
      last_url = mask.mask(url);
      const bool holds = exact ? *last_url == expected : last_url->find(expected) != std::string::npos;
      if (holds) co_return json::Value(*last_url);
    }
    if (co_await pause_before_next(state, read.value().deadline, kCheckpointPoll)) continue;
    // The message is kept: its texts are masked as kept texts are before they are shortened.
    const api::SecretMask& kept = state.secret_mask();
    // Masking comes before shortening because a cut could split a secret, and the remaining piece
    // would no longer be recognised by the mask.
    const std::string wanted = fmt::format("expected URL {} {}", exact ? "equal to" : "containing",
                                           api::truncate_text(kept.mask(expected), api::kMessageTextChars));
    // No URL was ever read, so there is nothing to compare with; the message speaks of the missing
    // answer instead.
    if (!last_url)
      co_return api::StepError::fail(
          fmt::format("{}, but {}", wanted, unanswered(state, started, read.value().deadline)));
    co_return api::StepError::fail(
        fmt::format("{}, got {}{}", wanted, api::truncate_text(kept.mask(*last_url), api::kMessageTextChars),
                    api::mismatch_note(kept, expected, *last_url)));
  }
}

// Waits for a visible candidate and answers with the description that `element_answer` gives of
// it. Finding the candidate is not enough: the description must arrive as well, within the same
// per-try bound as the scan.
asio::awaitable<api::StepResult<json::Value>> expect_visible(calls::RunState& state,
                                                             const json::Value& args) {
  auto selectors = fitting_selectors(state, args, 0);
  if (!selectors) co_return std::move(selectors).error();
  auto read = read_options(state, args, 1, kElementOptions, "expectVisible");
  if (!read) co_return std::move(read).error();
  const auto started = now(state);
  ScansSeen seen;
  const time::Clock& clock = *state.control->clock();
  for (;;) {
    if (state.control->expired()) co_return api::StepError::stopped();
    // One bound covers both the scan and the description, so a slow scan leaves less time for the
    // second step.
    const time::MonotonicInstant until = api::try_deadline(clock, read.value().deadline);
    TAV_CO_TRY(auto found, co_await scan_by(state, selectors.value(), until, seen));
    if (found) {
      if (found->answer.frame) state.set_frame_note(found->answer.frame);
      calls::note_selector_fallback(state, selectors.value(), found->index);
      auto answered = co_await api::answered_by(
          clock, calls::element_answer(state, found->answer.located, selectors.value()[found->index]), until);
      // Its document can go away between the scan and the answer (a page that navigates, or the
      // previous page's navigation committing late): the check then looks again on the document
      // that is there.
      if (answered) {
        // Set for errors as well: it records that the surface replied, which keeps the final
        // message from claiming that it never did.
        seen.candidate_answered = true;
        auto& answer = *answered;
        // Success and permanent errors both leave here. Only a retryable error goes on to the
        // pause, and when no time is left that error itself is returned, being more precise than
        // the general message below.
        if (answer || !answer.error().retryable()) co_return std::move(answer);
        if (co_await pause_before_next(state, read.value().deadline, kCheckpointPoll)) continue;
        co_return std::move(answer);
      }
    }
    if (co_await pause_before_next(state, read.value().deadline, kCheckpointPoll)) continue;
    // The most specific observation wins. A hidden element outranks a missing one, and the text
    // about no answer is used only if no scan completed and no candidate replied.
    const std::string_view saw = seen.hidden ? "it remained hidden"
                                 : seen.none_visible || seen.candidate_answered
                                     ? "no matching element was found"
                                     : api::no_answer_text(state.surface->is_browser());
    co_return api::StepError::fail(fmt::format("expected {} to be visible within {}s, but {}",
                                               calls::selector_list_text(selectors.value()),
                                               api::asked_seconds(started, read.value().deadline), saw));
  }
}

// Succeeds, with null, on the first completed scan that finds no visible candidate. A missing
// element therefore counts as hidden, and one visible candidate anywhere in the list is enough to
// keep the checkpoint waiting.
asio::awaitable<api::StepResult<json::Value>> expect_hidden(calls::RunState& state, const json::Value& args) {
  auto selectors = fitting_selectors(state, args, 0);
  if (!selectors) co_return std::move(selectors).error();
  auto read = read_options(state, args, 1, kElementOptions, "expectHidden");
  if (!read) co_return std::move(read).error();
  const auto started = now(state);
  const time::Clock& clock = *state.control->clock();
  // The candidate seen visible last; none while no scan has answered.
  std::optional<std::size_t> shown_index;
  for (;;) {
    if (state.control->expired()) co_return api::StepError::stopped();
    // A scan that timed out must not pass as "nothing visible", so the outer optional is tested
    // before the result is looked at.
    auto scanned = co_await api::answered_by(clock, scan_candidates(state, selectors.value()),
                                             api::try_deadline(clock, read.value().deadline));
    if (scanned) {
      TAV_CO_TRY(auto scan, std::move(*scanned));
      const auto& visible = scan.visible;
      if (!visible) co_return json::Value(nullptr);
      shown_index = visible->index;
    }
    if (co_await pause_before_next(state, read.value().deadline, kCheckpointPoll)) continue;
    // A completed scan either returned success or set the index, so an empty index here means that
    // no scan was answered.
    if (!shown_index) {
      co_return api::StepError::fail(fmt::format("expected {} to be hidden within {}s, but {}",
                                                 calls::selector_list_text(selectors.value()),
                                                 api::asked_seconds(started, read.value().deadline),
                                                 api::no_answer_text(state.surface->is_browser())));
    }
    // The message names just the selector that was still visible, through a span of length one:
    // for a list A, B where B stays on screen, it mentions B and not A.
    const api::ScriptSelector& shown = selectors.value()[*shown_index];
    co_return api::StepError::fail(fmt::format("expected {} to be hidden within {}s, but it remained visible",
                                               calls::selector_list_text(std::span(&shown, 1)),
                                               api::asked_seconds(started, read.value().deadline)));
  }
}

// Builds the script's answer, an object with `headers` and `rows`, each row an array of cells.
// `rows` starts as an array so that a table without rows gives an empty array and not null.
json::Value table_value(const desktop::protocol::TableData& table) {
  json::Value rows = json::Value::array();
  for (const auto& row : table.rows) rows.push_back(json::Value(row));
  json::Value value = json::Value::object();
  value["headers"] = json::Value(table.headers);
  value["rows"] = std::move(rows);
  return value;
}

// Reads the candidates in list order and compares the first one that yields a table. The match
// returns the masked table to the script and leaves its size as the action result.
asio::awaitable<api::StepResult<json::Value>> expect_table(calls::RunState& state, const json::Value& args) {
  auto selectors = fitting_selectors(state, args, 0);
  if (!selectors) co_return std::move(selectors).error();
  auto expected = read_table_expectation(calls::json_arg(args, 1));
  if (!expected) co_return std::move(expected).error();
  auto read = read_options(state, args, 2, kElementOptions, "expectTable");
  if (!read) co_return std::move(read).error();
  const auto deadline = read.value().deadline;
  const api::SecretMask mask = state.secret_mask().reading();
  std::optional<std::string> last_reason;
  bool answered = false;
  const auto started = now(state);
  const time::Clock& clock = *state.control->clock();
  for (;;) {
    if (state.control->expired()) co_return api::StepError::stopped();
    // Taken once per round, so the candidates share this bound instead of getting 150 ms each.
    // With 40 ms left before the deadline, the bound is those 40 ms.
    const auto bound = std::min(deadline, now(state) + kTableReadBound);
    const time::MonotonicInstant until = api::try_deadline(clock, deadline);
    for (std::size_t index = 0; index < selectors.value().size(); ++index) {
      auto read_in_time =
          co_await api::answered_by(clock, state.surface->read_table(bound, selectors.value()[index]), until);
      if (!read_in_time) break;  // the try has failed; what the last whole read saw stands
      // Also set when the reply is an error, which lets the last message tell "no table there"
      // from "nothing replied".
      answered = true;
      auto& reading = *read_in_time;
      if (!reading) {
        if (reading.error().retryable()) continue;  // no table under this candidate, or not yet
        co_return std::move(reading).error();
      }
      auto& [table, frame] = reading.value();
      if (frame) state.set_frame_note(frame);
      // Headers and cells are masked in place before the comparison, so the mismatch reason and
      // the returned table are both built from masked text.
      for (auto& header : table.headers) header = mask.mask(header);
      for (auto& row : table.rows) {
        for (auto& cell : row) cell = mask.mask(cell);
      }
      if (auto reason = compare_table(expected.value(), table)) {
        last_reason = std::move(reason);
        // Later selectors are fallbacks for a table that cannot be found, not for one with the
        // wrong content, so a mismatch ends the round.
        break;
      }
      calls::note_selector_fallback(state, selectors.value(), index);
      // Only counts are stored: a table with 3 headers and 5 rows leaves `{"headers": 3, "rows":
      // 5}`.
      json::Value counts = json::Value::object();
      counts["headers"] = table.headers.size();
      counts["rows"] = table.rows.size();
      state.details.result = std::move(counts);
      co_return table_value(table);
    }
    if (co_await pause_before_next(state, deadline, kCheckpointPoll)) continue;
    const std::string shown = calls::selector_list_text(selectors.value());
    // The latest mismatch is preferred even if the table could not be read in later rounds, since
    // it tells the script's author more than its absence.
    if (last_reason)
      co_return api::StepError::fail(fmt::format("table {} did not match: {}", shown, *last_reason));
    if (!answered)
      co_return api::StepError::fail(
          fmt::format("table {} was not read: {}", shown, unanswered(state, started, deadline)));
    co_return api::StepError::fail(fmt::format("no visible table matches {}", shown));
  }
}

// Takes pictures until one satisfies the baseline under the given options. With null as the first
// argument there is no element to find, and the surface is asked for a picture without one.
asio::awaitable<api::StepResult<json::Value>> expect_image(calls::RunState& state, const json::Value& args) {
  std::optional<calls::SelectorList> selectors;
  if (!calls::json_arg(args, 0).is_null()) {
    auto read_selectors = fitting_selectors(state, args, 0);
    if (!read_selectors) co_return std::move(read_selectors).error();
    selectors = std::move(read_selectors).value();
  }
  auto baseline = read_image_baseline(calls::json_arg(args, 1), state.input.files);
  if (!baseline) co_return std::move(baseline).error();
  TAV_CO_TRY(json::Value options, checkpoint_options(args, 2, kImageOptions));
  TAV_CO_TRY(const std::optional<double> timeout, read_timeout_option("expectImage", options));
  TAV_CO_TRY(const ImageOptions image_options, read_image_options(options));
  const auto deadline = calls::wait_deadline(state, timeout);
  const std::string& file = baseline.value().name;
  std::optional<std::string> last_failure;
  const auto started = now(state);
  const time::Clock& clock = *state.control->clock();
  for (;;) {
    if (state.control->expired()) co_return api::StepError::stopped();
    const time::MonotonicInstant until = api::try_deadline(clock, deadline);
    std::optional<VisibleCandidate> matched;
    // None also when the picture did not come in time: the try has failed.
    std::optional<api::StepResult<image::RgbaImage>> screenshot;
    if (selectors) {
      auto scanned = co_await api::answered_by(clock, scan_candidates(state, *selectors), until);
      if (scanned) {
        TAV_CO_TRY(auto scan, std::move(*scanned));
        matched = std::move(scan.visible);
        if (!matched) {
          // `screenshot` stays empty on this path, so the judging below is skipped and the round
          // goes straight to the pause.
          last_failure = fmt::format("no visible element matches {}", calls::selector_list_text(*selectors));
        } else {
          if (matched->answer.frame) state.set_frame_note(matched->answer.frame);
          // A copy, because `matched` is needed again after the picture for the fallback note. As
          // a local it also stays alive while the capture is awaited.
          const std::optional<surface::Located> located = matched->answer.located;
          screenshot = co_await api::answered_by(clock, state.surface->element_screenshot(located), until);
        }
      }
    } else {
      screenshot = co_await api::answered_by(clock, state.surface->element_screenshot(std::nullopt), until);
    }
    // The outer optional says whether a reply came, the inner result whether it is a picture. With
    // no reply neither branch runs, and `last_failure` keeps what an earlier try saw.
    if (screenshot && !*screenshot) {
      // The element's document can go away between the scan and its picture (a page or a frame that
      // navigates): the check looks again on the document that is there.
      if (!screenshot->error().retryable()) co_return std::move(*screenshot).error();
      last_failure = screenshot->error().message();
    } else if (screenshot) {
      auto verdict = judge_image(screenshot->value(), baseline.value(), image_options);
      if (!verdict) {
        // A rejected picture is a miss and not the end, because the surface may still be drawing;
        // the latest reason is kept for the final message.
        last_failure = verdict.error().text();
      } else {
        if (matched) note_selector_fallback(state, *selectors, matched->index);
        state.details.result = verdict.value();
        co_return std::move(verdict).value();
      }
    }
    if (co_await pause_before_next(state, deadline, kImagePoll)) continue;
    if (last_failure) co_return api::StepError::fail(std::move(*last_failure));
    // No picture came, nor an answer that there was none to take.
    co_return api::StepError::fail(
        fmt::format("image {} was not compared: {}", file, unanswered(state, started, deadline)));
  }
}

// The JSON type chooses the kind of comparison: `true` is a boolean expectation, while `"true"` is
// a text one. Numbers and null are refused, so a numeric value has to be written as a string.
api::StepResult<surface::ExpectedValue> read_expected_value(const json::Value& expected) {
  if (expected.is_boolean()) return surface::ExpectedValue(expected.get<bool>());
  if (expected.is_string()) return surface::ExpectedValue(expected.get<std::string>());
  if (is_secret_handle(expected)) {
    return api::StepError::error(
        "expectValue expected value must be a plain string or boolean, never a secret");
  }
  return api::StepError::error("expectValue needs an expected string or boolean");
}

// Finds a visible candidate, reads its value and compares it, repeating while the value differs or
// cannot be read yet. The expected value goes along with the read as well, so the surface knows
// which kind is wanted.
asio::awaitable<api::StepResult<json::Value>> expect_value(calls::RunState& state, const json::Value& args) {
  auto selectors = fitting_selectors(state, args, 0);
  if (!selectors) co_return std::move(selectors).error();
  auto expected = read_expected_value(calls::json_arg(args, 1));
  if (!expected) co_return std::move(expected).error();
  auto read = read_options(state, args, 2, kValueOptions, "expectValue");
  if (!read) co_return std::move(read).error();
  auto contains_flag = read_flag_option(read.value().options, "contains", "expectValue");
  if (!contains_flag) co_return std::move(contains_flag).error();
  const bool contains = contains_flag.value().value_or(false);
  // A boolean has no parts to search in, so the combination is refused up front; `contains: false`
  // with a boolean is accepted.
  if (contains && std::holds_alternative<bool>(expected.value())) {
    co_return api::StepError::error("expectValue: contains applies to string expectations only");
  }
  // The values are compared as the script reads them and shown as kept texts (`compare_value`).
  const api::SecretMask& mask = state.secret_mask();
  ScansSeen seen;
  std::optional<std::string> last_observed;
  const auto started = now(state);
  const time::Clock& clock = *state.control->clock();
  for (;;) {
    if (state.control->expired()) co_return api::StepError::stopped();
    const time::MonotonicInstant until = api::try_deadline(clock, read.value().deadline);
    TAV_CO_TRY(auto found, co_await scan_by(state, selectors.value(), until, seen));
    if (found) {
      if (found->answer.frame) state.set_frame_note(found->answer.frame);
      // An image match has a place on the screen but no value, and waiting would not change that,
      // so this is an error at once.
      if (found->answer.image_template) {
        co_return api::StepError::error("expectValue cannot read a value from an image template selector");
      }
      auto read_in_time = co_await api::answered_by(
          clock, state.surface->read_value(found->answer.located, expected.value()), until);
      // A reading that did not come in time is a miss, as a retryable failure is.
      auto* reading = read_in_time ? &*read_in_time : nullptr;
      if (reading != nullptr) seen.candidate_answered = true;
      if (reading && !*reading && !reading->error().retryable()) co_return std::move(*reading).error();
      if (reading && *reading) {
        surface::ValueComparison compared =
            surface::compare_value(reading->value(), expected.value(), contains, mask);
        if (compared.matched) {
          calls::note_selector_fallback(state, selectors.value(), found->index);
          co_return std::move(*compared.matched);
        }
        // Replaced on each mismatch, so the failure shows the value read last and not the first
        // one.
        last_observed = std::move(compared.observed);
      }
    }
    if (co_await pause_before_next(state, read.value().deadline, kCheckpointPoll)) continue;
    const std::string shown = calls::selector_list_text(selectors.value());
    const std::string want = surface::expected_value_text(expected.value(), mask);
    // The messages go from most to least specific: a value that differed, then an element seen
    // hidden, then no reply at all, and finally no match.
    if (last_observed) {
      co_return api::StepError::fail(fmt::format("expected value of {} to {} {}, got {}", shown,
                                                 contains ? "contain" : "be", want, *last_observed));
    }
    if (seen.hidden) {
      co_return api::StepError::fail(
          fmt::format("expected value of {} to be {}, but {} was not visible", shown, want, shown));
    }
    if (!seen.none_visible && !seen.candidate_answered) {
      co_return api::StepError::fail(fmt::format("expected value of {} to be {}, but {}", shown, want,
                                                 unanswered(state, started, read.value().deadline)));
    }
    co_return api::StepError::fail(
        fmt::format("expected value of {} to be {}, but no element matched {}", shown, want, shown));
  }
}

}  // namespace

namespace {

using CheckpointHandler = asio::awaitable<api::StepResult<json::Value>> (*)(calls::RunState&,
                                                                            const json::Value&);

// Ties an operation name to its coroutine. All handlers share one signature, so a plain function
// pointer is enough.
struct CheckpointEntry {
  std::string_view op;
  CheckpointHandler handler;
};

// The handlers of the operations the table of app operations gives to the checkpoints.
constexpr std::array<CheckpointEntry, 6> kCheckpoints = {{
    {"expectVisible", &expect_visible},
    {"expectHidden", &expect_hidden},
    {"expectValue", &expect_value},
    {"expectUrl", &expect_url},
    {"expectTable", &expect_table},
    {"expectImage", &expect_image},
}};
// Breaks the build when an operation is added to one of the two tables and not to the other,
// before it could go unhandled at run time.
static_assert(api::handlers_match(kCheckpoints, api::AppHandling::Checkpoint),
              "the checkpoints' handlers and the table of app operations differ");

// Exact, case-sensitive search; null stands for an unknown name. `is_checkpoint` and
// `run_checkpoint` both rely on it, so they cannot disagree about a name.
CheckpointHandler find_checkpoint(std::string_view op) {
  for (const auto& entry : kCheckpoints) {
    if (entry.op == op) return entry.handler;
  }
  return nullptr;
}

}  // namespace

bool is_checkpoint(std::string_view op) { return find_checkpoint(op) != nullptr; }

// `state` and `args` are held by reference across suspensions, so the caller must keep them alive
// until the awaitable has finished. The text behind `op` must also live until the coroutine
// starts, as an `awaitable` does not run before it is awaited.
asio::awaitable<std::optional<api::StepResult<json::Value>>> run_checkpoint(calls::RunState& state,
                                                                            std::string_view op,
                                                                            const json::Value& args) {
  const CheckpointHandler handler = find_checkpoint(op);
  if (handler == nullptr) co_return std::nullopt;
  co_return co_await handler(state, args);
}

}  // namespace tav::runner::checkpoints
