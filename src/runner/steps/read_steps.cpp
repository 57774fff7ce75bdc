#include "runner/steps/read_steps.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "base/text/quote.h"
#include "runner/api/wait_tries.h"
#include "runner/calls/call_args.h"
#include "runner/calls/deadlines.h"
#include "runner/calls/evidence_budget.h"
#include "runner/calls/run_records.h"
#include "runner/calls/selector_wait.h"
#include "runner/checkpoints/options.h"
#include "runner/steps/internal/evidence_capture.h"
#include "runner/steps/internal/step_surface.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::steps {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::array<std::string_view, 2> kExpectTextOptions = {"timeout", "exact"};
constexpr auto kExpectTextPoll = std::chrono::milliseconds(100);
// The longest a message shows of an expected or a read text.
constexpr std::size_t kShownChars = 200;
// A capture that takes longer is given up.
constexpr auto kScreenshotBound = std::chrono::seconds(10);

bool is_visible(const surface::Located& located) {
  return std::visit(
      [](const auto& thing) {
        using T = std::decay_t<decltype(thing)>;
        if constexpr (std::is_same_v<T, surface::ImageMatch>) {
          return true;
        } else {
          return thing.visible;
        }
      },
      located);
}

std::optional<std::string> frame_of(const surface::Located& located) {
  if (const auto* element = std::get_if<page::ElementHandle>(&located)) return element->frame_label;
  return std::nullopt;
}

}  // namespace

api::StepResult<std::string> expected_text_argument(const json::Value& expected) {
  if (expected.is_string()) return expected.get<std::string>();
  if (expected.is_object() && expected.contains("secret")) {
    return api::StepError::error("expectText expected text must be a plain string, never a secret");
  }
  return api::StepError::error("expectText needs an expected string");
}

api::StepResult<ExpectTextOptions> expect_text_options(const json::Value& args) {
  auto options = calls::options_arg(args, 2, kExpectTextOptions);
  if (!options) return std::move(options).error();
  ExpectTextOptions out;
  if (!options.value()) return out;
  const auto& given = *options.value();
  if (const auto timeout = given.find("timeout"); timeout != given.end() && !timeout->is_null()) {
    if (!timeout->is_number() || !std::isfinite(timeout->get<double>()) || timeout->get<double>() < 0) {
      return api::StepError::error("expectText: timeout must be a non-negative number of milliseconds");
    }
    out.timeout_ms = timeout->get<double>();
  }
  if (const auto exact = given.find("exact"); exact != given.end() && !exact->is_null()) {
    if (!exact->is_boolean()) return api::StepError::error("expectText: exact must be true or false");
    out.exact = exact->get<bool>();
  }
  return out;
}

asio::awaitable<api::StepResult<json::Value>> read_text_step(calls::RunState& state,
                                                             const json::Value& args) {
  // Taken before the guard: it bounds the wait and the read after it alike.
  const auto deadline = calls::default_wait_deadline(state);
  const time::Clock& clock = *state.control->clock();
  const auto started = clock.monotonic_now();
  std::optional<surface::Located> element;
  if (!calls::json_arg(args, 0).is_null()) {
    auto selectors = calls::selector_arg(args, 0);
    if (!selectors) co_return std::move(selectors).error();
    TAV_CO_TRY(auto guarded, co_await calls::dispatch_step_guard(state, selectors.value()));
    element = std::move(guarded).found;
  }
  // The read had no limit: a page that never answered it held the step to the run's deadline.
  auto read_in_time = co_await api::answered_by(clock, state.surface->read_text(element),
                                                api::command_deadline(clock, deadline));
  if (!read_in_time) {
    co_return api::StepError::fail(fmt::format("{} within {}s", api::no_answer_text(!is_desktop(state)),
                                               api::asked_seconds(started, deadline)));
  }
  TAV_CO_TRY(auto read, std::move(*read_in_time));
  co_return json::Value(mask_text(state, read));
}

asio::awaitable<api::StepResult<json::Value>> read_table_step(calls::RunState& state,
                                                              const json::Value& args) {
  auto selectors = calls::selector_arg(args, 0);
  if (!selectors) co_return std::move(selectors).error();
  if (auto misfit = calls::check_selectors_fit_surface(state, selectors.value()))
    co_return std::move(*misfit);
  const auto deadline = calls::default_wait_deadline(state);
  const time::Clock& clock = *state.control->clock();
  const auto started = clock.monotonic_now();
  api::ScriptSelector selector = selectors.value().front();
  if (selectors.value().size() > 1) {
    TAV_CO_TRY(auto guarded, co_await calls::dispatch_step_guard(state, selectors.value()));
    selector = std::move(guarded).selector;
  }
  // The table's read after its own wait had no limit either: it ends by the deadline, a try past
  // it and as long again for the read.
  auto read_in_time = co_await api::answered_by(clock, state.surface->read_table(deadline, selector),
                                                deadline + 2 * api::kMinTryTime);
  if (!read_in_time) {
    co_return api::StepError::fail(fmt::format("{} within {}s", api::no_answer_text(!is_desktop(state)),
                                               api::asked_seconds(started, deadline)));
  }
  TAV_CO_TRY(auto read, std::move(*read_in_time));
  auto& [table, frame] = read;
  if (frame) state.set_frame_note(frame);
  auto headers = json::Value::array();
  for (const auto& header : table.headers) headers.push_back(mask_text(state, header));
  auto rows = json::Value::array();
  for (const auto& row : table.rows) {
    auto cells = json::Value::array();
    for (const auto& cell : row) cells.push_back(mask_text(state, cell));
    rows.push_back(std::move(cells));
  }
  state.details.result = json::Value{{"headers", table.headers.size()}, {"rows", table.rows.size()}};
  co_return json::Value{{"headers", std::move(headers)}, {"rows", std::move(rows)}};
}

asio::awaitable<api::StepResult<json::Value>> snapshot_step(calls::RunState& state, const json::Value&) {
  TAV_CO_TRY(auto snapshot, co_await state.surface->snapshot(page::SnapshotFor::Script));
  // The script reads its snapshot as it reads every other text: with the exact forms of the
  // secrets masked. The browser cuts the accessibility tree's texts: they are masked as texts that
  // may be cut, and a secret split across texts side by side as one text.
  if (state.browser != nullptr) {
    state.secret_mask().reading().mask_accessibility_tree(snapshot);
    co_return std::move(snapshot);
  }
  co_return mask_json(state, std::move(snapshot));
}

asio::awaitable<api::StepResult<json::Value>> screenshot_step(calls::RunState& state,
                                                              const json::Value& args) {
  if (!state.options.capture_always && state.input.evidence != spec::EvidenceMode::Always)
    co_return json::Value();
  // A picture belongs to a step; a script that takes one before its first step gets "start". The
  // step comes first, as starting it restarts the count that names the pictures.
  if (state.steps.empty()) ensure_step_open(state);
  ++state.screenshot_count;
  const auto given = calls::json_arg(args, 0);
  const std::string label =
      given.is_string() ? given.get<std::string>() : "shot" + std::to_string(state.screenshot_count);
  const std::uint64_t step = state.steps.size() - 1;
  auto picture = co_await internal::capture_picture(state, internal::capture_bound(state, kScreenshotBound),
                                                    kScreenshotBound);
  internal::keep_picture(state, step, label, std::move(picture));
  co_return json::Value();
}

asio::awaitable<api::StepResult<json::Value>> expect_text_step(calls::RunState& state,
                                                               const json::Value& args) {
  std::optional<calls::SelectorList> selectors;
  if (!calls::json_arg(args, 0).is_null()) {
    auto read = calls::selector_arg(args, 0);
    if (!read) co_return std::move(read).error();
    if (auto misfit = calls::check_selectors_fit_surface(state, read.value())) co_return std::move(*misfit);
    selectors = std::move(read).value();
  }
  auto expected = expected_text_argument(calls::json_arg(args, 1));
  if (!expected) co_return std::move(expected).error();
  auto options = expect_text_options(args);
  if (!options) co_return std::move(options).error();
  const bool exact = options.value().exact;
  const auto deadline = calls::wait_deadline(state, options.value().timeout_ms);

  // The last text read that did not match, as it came and as it was compared.
  std::optional<api::ReceivedText> last_text;
  std::string last_compared;
  bool not_visible = false;
  // Whether any read or look of the tries was answered in time.
  bool answered = false;
  const time::Clock& clock = *state.control->clock();
  const auto started = clock.monotonic_now();
  for (;;) {
    if (run_expired(state)) co_return api::StepError::stopped();
    // A read or a look that does not come by then is a miss.
    const time::MonotonicInstant until = api::try_deadline(clock, deadline);
    if (!selectors) {
      auto read_in_time = co_await api::answered_by(clock, state.surface->read_text(std::nullopt), until);
      answered = answered || read_in_time.has_value();
      if (read_in_time && *read_in_time) {
        auto compared = compared_text(state, read_in_time->value());
        if (api::texts_match(compared, expected.value(), exact))
          co_return json::Value(mask_text(state, read_in_time->value()));
        last_text = std::move(read_in_time->value());
        last_compared = std::move(compared);
      } else if (read_in_time && !read_in_time->error().retryable()) {
        co_return std::move(*read_in_time).error();
      }
    }
    for (std::size_t index = 0; selectors && index < selectors->size(); ++index) {
      const auto& selector = (*selectors)[index];
      auto look = co_await api::answered_by(clock, state.surface->locate(selector, state.input.files), until);
      if (!look) break;
      answered = true;
      TAV_CO_TRY(auto located, std::move(*look));
      if (!located) continue;
      if (!is_visible(*located)) {
        not_visible = true;
        continue;
      }
      if (auto frame = frame_of(*located)) state.set_frame_note(std::move(frame));
      auto read_in_time = co_await api::answered_by(clock, state.surface->read_text(located), until);
      if (!read_in_time) break;
      auto& read = *read_in_time;
      if (!read) {
        if (!read.error().retryable()) co_return std::move(read).error();
        continue;
      }
      auto compared = compared_text(state, read.value());
      if (api::texts_match(compared, expected.value(), exact)) {
        calls::note_selector_fallback(state, *selectors, index);
        co_return json::Value(mask_text(state, read.value()));
      }
      last_text = std::move(read).value();
      last_compared = std::move(compared);
      break;
    }
    const auto now = clock.monotonic_now();
    if (now >= deadline) break;
    co_await async::sleep_for(clock, std::min<Clock::duration>(deadline - now, kExpectTextPoll));
  }

  // The message is kept: its texts are masked as kept texts are before they are shortened, which
  // could cut a secret where no mask finds it.
  const api::SecretMask& kept = state.secret_mask();
  const auto shown_expected = text::quoted(api::truncate_text(kept.mask(expected.value()), kShownChars));
  const std::string list = selectors ? calls::selector_list_text(*selectors) : std::string();
  const std::string where = selectors ? "in " + list : is_desktop(state) ? "in active window" : "in page";
  const std::string head =
      std::string(exact && last_text ? "expected exact " : "expected ") + shown_expected + " " + where;
  if (last_text) {
    const std::string shown = kept.mask(last_text->text, last_text->end);
    co_return api::StepError::fail(head + ", got " + text::quoted(api::truncate_text(shown, kShownChars)) +
                                   mismatch_note(state, expected.value(), last_compared));
  }
  if (!answered) {
    co_return api::StepError::fail(fmt::format("{}, but {} within {}s", head,
                                               api::no_answer_text(!is_desktop(state)),
                                               api::asked_seconds(started, deadline)));
  }
  if (!selectors) co_return api::StepError::fail(head + ", got \"\"");
  if (not_visible) co_return api::StepError::fail(head + ", but " + list + " was not visible");
  co_return api::StepError::fail(head + ", but no element matched " + list);
}

}  // namespace tav::runner::steps
