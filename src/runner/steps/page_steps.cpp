/*
 * Carries out the script calls that wait, navigate, close a page, answer dialogs and read cookies.
 * A `waitFor` on a page event is recognised by `page_wait_kind` and handed to the page layer by
 * `page_wait_step`; other subjects go through `wait_for_step`, which fixes one deadline and then
 * picks the URL, window or element helper. The polling loops written here ask `run_expired` on
 * their rounds, so the end of the run breaks a wait before its own deadline. URLs and window
 * titles are compared as read and masked only when they go into an answer or a message.
 */
#include "runner/steps/page_steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/sleep.h"
#include "base/text/number.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "runner/api/wait_tries.h"
#include "runner/calls/call_args.h"
#include "runner/calls/deadlines.h"
#include "runner/calls/element_answer.h"
#include "runner/calls/selector_wait.h"
#include "runner/calls/upload_args.h"
#include "runner/cdp/connection.h"
#include "runner/page/cookies.h"
#include "runner/page/event_log.h"
#include "runner/page/page_commands.h"
#include "runner/page/run_pages.h"
#include "runner/page/test_context.h"
#include "runner/page/waits.h"
#include "runner/steps/internal/step_surface.h"
#include "runner/surface/desktop_requests.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::steps {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The longest single sleep of `wait_step`: the run's stop is looked at between slices, so a long
// wait notices it after about 50 ms instead of at its end.
constexpr auto kWaitPoll = std::chrono::milliseconds(50);
constexpr auto kUrlPoll = std::chrono::milliseconds(100);
constexpr auto kWindowPoll = std::chrono::milliseconds(150);
constexpr auto kClosePoll = std::chrono::milliseconds(20);
// How long a page may take to close by itself before the run closes its target.
constexpr auto kCloseBound = std::chrono::seconds(5);

// The order decides between several kinds in one object: `page_wait_kind` takes the first entry
// found here. `{ dialog, page }` is therefore a wait for "page", and `check_page_wait_keys` then
// refuses "dialog" as a stray key.
constexpr std::array<std::string_view, 4> kPageWaitKinds = {"page", "dialog", "response", "download"};
constexpr std::array<std::string_view, 2> kWaitForOptions = {"timeout", "state"};

// The time-out option of `waitFor` in milliseconds when it is a number; anything else is none.
std::optional<double> timeout_option(const std::optional<json::Value>& options) {
  // A time-out of another type, such as the string "500", is not an error here; the caller's
  // `step_deadline` then gets an empty optional, as if the option had not been written.
  if (!options) return std::nullopt;
  const auto timeout = options->find("timeout");
  if (timeout == options->end() || !timeout->is_number()) return std::nullopt;
  return timeout->get<double>();
}

// Only an unknown word is an error. Missing options, a missing `state` and a `state` that is not a
// string all mean visible, and the script's "attached" is the surface's `Present`.
api::StepResult<surface::WantedState> wanted_state(const std::optional<json::Value>& options) {
  if (!options) return surface::WantedState::Visible;
  const auto state = options->find("state");
  if (state == options->end() || !state->is_string()) return surface::WantedState::Visible;
  const auto& word = state->get_ref<const std::string&>();
  if (word == "visible") return surface::WantedState::Visible;
  if (word == "attached") return surface::WantedState::Present;
  if (word == "hidden") return surface::WantedState::Hidden;
  return api::StepError::error("unknown state " + text::quoted(word));
}

asio::awaitable<api::StepResult<json::Value>> wait_for_url(calls::RunState& state, const json::Value& object,
                                                           Clock::time_point deadline) {
  auto wanted = calls::want_url_text(object.at("url"));
  if (!wanted) co_return std::move(wanted).error();
  if (is_desktop(state)) {
    co_return api::StepError::error(
        "waitFor({ url }) is for browser tests; desktop tests wait for a window with waitFor({ window })");
  }
  auto page = step_page(state);
  if (!page) co_return std::move(page).error();
  using Answer = api::StepResult<json::Value>;
  // Declared outside `look` so that the message after the last try can name the URL read most
  // recently.
  std::string location;
  auto look = [&]() -> asio::awaitable<std::optional<Answer>> {
    // Asked before the page is read, so a run that is over answers as stopped and not with
    // whatever error the read would give.
    if (run_expired(state)) co_return Answer(api::StepError::stopped());
    auto read = co_await page::page_url(*page.value());
    if (!read) co_return Answer(std::move(read).error());
    location = std::move(read).value();
    // A plain, case-sensitive substring test: "/cart" matches a URL ending in "/cart?step=2", but
    // "/Cart" does not. An empty optional from `look` means try again; an answer, error or value,
    // ends the polling.
    if (location.find(wanted.value()) != std::string::npos)
      co_return Answer(json::Value(mask_text(state, location)));
    co_return std::nullopt;
  };
  auto seen = co_await api::poll_tries(*state.control->clock(), deadline, kUrlPoll, look);
  if (seen) co_return std::move(*seen);
  co_return api::StepError::fail("the URL did not match " + text::quoted(wanted.value()) + " (at " +
                                 mask_text(state, location) + ")");
}

asio::awaitable<api::StepResult<json::Value>> wait_for_window(calls::RunState& state,
                                                              const json::Value& object,
                                                              Clock::time_point deadline) {
  auto wanted = calls::want_window_text(object.at("window"));
  if (!wanted) co_return std::move(wanted).error();
  const surface::DesktopRun* desktop = step_desktop(state);
  if (desktop == nullptr)
    co_return api::StepError::error(api::desktop_only_error("waitFor({ window })").text());
  // Both sides are lowered, so titles match in any case, unlike the URL wait: "notes" finds a
  // window titled "My Notes".
  const auto needle = text::to_lower(wanted.value());
  using Answer = api::StepResult<json::Value>;
  // Holds the latest list across tries; when none matched, the failure message is built from it.
  std::vector<desktop::protocol::Window> windows;
  auto look = [&]() -> asio::awaitable<std::optional<Answer>> {
    if (run_expired(state)) co_return Answer(api::StepError::stopped());
    auto listed = co_await surface::desktop_windows(*desktop);
    if (!listed) co_return Answer(std::move(listed).error());
    windows = std::move(listed).value();
    for (const auto& window : windows) {
      // The first match in list order wins, and the script gets that window's whole title back,
      // not the text it asked for.
      if (text::to_lower(window.title).find(needle) != std::string::npos) {
        co_return Answer(json::Value(mask_text(state, window.title)));
      }
    }
    co_return std::nullopt;
  };
  auto seen = co_await async::poll_until(*state.control->clock(), deadline, kWindowPoll, look);
  if (seen) co_return std::move(*seen);
  std::string open;
  for (const auto& window : windows) {
    if (!open.empty()) open += ", ";
    open += text::quoted(mask_text(state, window.title));
  }
  if (open.empty()) open = "none";
  co_return api::StepError::fail("no window titled " + text::quoted(wanted.value()) +
                                 " appeared (open: " + open + ")");
}

asio::awaitable<api::StepResult<json::Value>> wait_for_element(calls::RunState& state,
                                                               const json::Value& args,
                                                               const std::optional<json::Value>& options,
                                                               Clock::time_point deadline) {
  auto selectors = calls::selector_arg(args, 0);
  if (!selectors) co_return std::move(selectors).error();
  auto wanted = wanted_state(options);
  if (!wanted) co_return std::move(wanted).error();
  // Another round runs only when the answer failed with a retryable error and time is left. Each
  // round gets the same `deadline`, so retries never lengthen the wait.
  for (;;) {
    auto found = co_await calls::run_step_helper(deadline, state, selectors.value(), wanted.value());
    if (!found) co_return std::move(found).error();
    // The wait can succeed with no element to describe; the script then gets null.
    if (!found.value().found) co_return json::Value();
    auto answer = co_await calls::element_answer(state, *found.value().found, found.value().selector);
    // The element's document can go away between the wait and the answer: it is waited for again
    // on the document that is there, within the same deadline.
    if (answer || !answer.error().retryable() || Clock::now() >= deadline) co_return answer;
  }
}

}  // namespace

std::chrono::milliseconds wait_duration(const json::Value& ms) {
  using std::chrono::milliseconds;
  // Tested before the signed case because an unsigned value can exceed what `std::int64_t` holds.
  // It is capped at the largest count, since the cast to the signed `rep` could otherwise turn a
  // huge wait negative.
  if (ms.is_number_unsigned()) {
    const auto value = ms.get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<milliseconds::rep>::max());
    return milliseconds(static_cast<milliseconds::rep>(std::min(value, kMax)));
  }
  if (ms.is_number_integer()) return milliseconds(std::max<std::int64_t>(ms.get<std::int64_t>(), 0));
  if (!ms.is_number_float()) return milliseconds(0);
  const double value = ms.get<double>();
  // NaN and both infinities give 0, while a huge finite value such as 1e300 gives the maximum
  // below. Both tests must come before the cast, which is undefined for a double outside the
  // target's range.
  if (!std::isfinite(value) || value <= 0) return milliseconds(0);
  // 2^63 is the first double that no 64-bit count holds.
  if (value >= 9223372036854775808.0) return milliseconds::max();
  return milliseconds(static_cast<milliseconds::rep>(value));
}

// The view returned points at a string literal of `kPageWaitKinds`, not into `args`, so it stays
// valid after the arguments are gone. Selector, `url` and `window` subjects give none.
std::optional<std::string_view> page_wait_kind(std::string_view op, const json::Value& args) {
  if (op != "waitFor" || !args.is_array() || args.empty()) return std::nullopt;
  const auto& object = args.front();
  if (!object.is_object() || object.empty()) return std::nullopt;
  for (const auto kind : kPageWaitKinds) {
    if (object.contains(kind)) return kind;
  }
  return std::nullopt;
}

api::StepResult<void> check_page_wait_keys(std::string_view kind, const json::Value& object) {
  const bool response = kind == "response";
  for (const auto& [key, value] : object.items()) {
    // `method` passes only beside `response`: `{ response, method }` is accepted, `{ download,
    // method }` is refused with "method" named. Only key names are judged here, not their values.
    if (key == kind || (response && key == "method")) continue;
    const std::string allowed = response ? "response and method" : std::string(kind);
    return api::StepError::error(
        fmt::format("waitFor({{ {} }}) takes {}, not {}", kind, allowed, text::quoted(key)));
  }
  return ok();
}

asio::awaitable<api::StepResult<json::Value>> page_wait_step(calls::RunState& state, std::string_view kind,
                                                             const json::Value& args) {
  const auto object = calls::json_arg(args, 0);
  if (auto keys = check_page_wait_keys(kind, object); !keys) co_return std::move(keys).error();
  const auto options = calls::json_arg(args, 1);
  // `context` keeps a pointer to this gate, so it must stay a local of the coroutine until
  // `page::wait_for` has finished.
  const api::RunGate gate = run_gate(state);
  page::WaitContext context{
      .gate = &gate, .browser = state.browser, .secrets = state.secret_mask().reading()};
  auto answer = co_await page::wait_for(context, kind, object, options);
  // Copied into the step's details before the answer is looked at, so a failed wait also records
  // the summary and page number it got.
  if (context.summary) state.details.result = std::move(context.summary);
  if (context.page_number) state.details.page = context.page_number;
  co_return answer;
}

asio::awaitable<api::StepResult<json::Value>> wait_step(calls::RunState& state, const json::Value& args) {
  const auto duration = wait_duration(calls::json_arg(args, 0));
  const auto budget = state.input.limits.max_wait;
  const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(state.explicit_waits);
  // Written as a subtraction because `used + duration` could overflow when `wait_duration` gave
  // its maximum; the first test keeps `budget - duration` from going negative. With a 30 s budget
  // and 25 s used, 5000 ms is accepted (25000 is not above 25000) and 6000 ms is refused (25000 is
  // above 24000). A refused wait is not charged.
  if (duration > budget || used > budget - duration) {
    co_return api::StepError::error("bounds: explicit waits exceed " +
                                    text::float_display(std::chrono::duration<double>(budget).count()) + "s");
  }
  // The whole wait is charged before it begins, so a run that ends during it keeps the charge.
  state.explicit_waits += duration;
  const time::Clock& clock = *state.control->clock();
  const auto wake = clock.monotonic_now() + duration;
  for (;;) {
    const auto now = clock.monotonic_now();
    // Tested before the run's end: a wait of 0 returns at once, and a wait that has reached its
    // time counts as done even if the run expired in the same moment.
    if (now >= wake) co_return json::Value();
    if (run_expired(state)) co_return api::StepError::stopped();
    // The last slice is cut to what remains: 120 ms is slept as roughly 50, 50 and 20.
    co_await async::sleep_for(clock, std::min<Clock::duration>(wake - now, kWaitPoll));
  }
}

asio::awaitable<api::StepResult<json::Value>> wait_for_step(calls::RunState& state, const json::Value& args) {
  auto options = calls::options_arg(args, 1, kWaitForOptions);
  if (!options) co_return std::move(options).error();
  // Fixed before the subject is examined, so all three helpers below work against the same
  // instant.
  const auto deadline = step_deadline(state, timeout_option(options.value()));
  const auto subject = calls::json_arg(args, 0);
  // `url` is taken whatever other keys stand beside it, so an object with both `url` and `window`
  // waits for the URL. `window` must be the only key; otherwise the object is read as a selector.
  if (subject.is_object() && subject.contains("url"))
    co_return co_await wait_for_url(state, subject, deadline);
  if (subject.is_object() && subject.size() == 1 && subject.contains("window")) {
    co_return co_await wait_for_window(state, subject, deadline);
  }
  co_return co_await wait_for_element(state, args, options.value(), deadline);
}

asio::awaitable<api::StepResult<json::Value>> navigate_step(calls::RunState& state, const json::Value& args) {
  auto url = calls::want_navigate_url(calls::json_arg(args, 0));
  if (!url) co_return std::move(url).error();
  TAV_CO_TRY(co_await state.surface->navigate(std::move(url).value()));
  co_return json::Value();
}

asio::awaitable<api::StepResult<json::Value>> close_page_step(calls::RunState& state, const json::Value&) {
  if (is_desktop(state)) co_return api::StepError::error("app.closePage is for browser tests");
  if (state.browser == nullptr) co_return api::StepError::error("the run has no open page");
  page::OpenedContext& browser = *state.browser;
  auto current = page::current_page(*browser.pages);
  if (!current) co_return api::StepError::error("the run has no open page");
  const std::uint64_t index = current->index;
  if (index == 0) {
    co_return api::StepError::error(
        "page 0, the start page, stays open; closePage closes a page the run opened");
  }
  const page::Page& page = *current->page;
  // Read before the close is sent: a beforeunload dismissal caused by this close then counts as
  // later than `since`, and one from an earlier attempt does not.
  const auto since = browser.events->sequence.load();
  auto closing =
      co_await cdp::send_command(page.connection, page.session_id, "Page.close", json::Value::object());
  if (!closing) co_return page::browser_error(closing.error());
  const time::Clock& clock = *state.control->clock();
  const auto close_deadline = clock.monotonic_now() + kCloseBound;
  // Three things end this loop: the page reports itself closed, a dismissed beforeunload or the
  // run's end returns early, or the bound passes and the target is closed by force.
  while (!page.state->closed.load()) {
    if (page::dismissed_beforeunload_since(*browser.events, since, index)) {
      co_return api::StepError::fail(fmt::format("closing page {} cancelled by beforeunload", index));
    }
    if (run_expired(state)) co_return api::StepError::stopped();
    if (clock.monotonic_now() < close_deadline) {
      co_await async::sleep_for(clock, kClosePoll);
      continue;
    }
    // The page ignored the close (a busy script, say): close its target from the browser's side.
    json::Value params{{"targetId", page.target_id}};
    // Sent without a session id, unlike `Page.close` above, so it does not go through the session
    // of the page that failed to react.
    auto closed =
        co_await cdp::send_command(page.connection, std::nullopt, "Target.closeTarget", std::move(params));
    if (!closed) co_return page::browser_error(closed.error());
    break;
  }
  std::optional<std::uint64_t> next;
  {
    // The block ends the lock's life before `activate_page` is awaited; the list must not stay
    // locked while the coroutine is suspended.
    auto list = browser.pages->lock();
    // After a forced close the loop is left without having seen this flag set, so it is set here
    // for both ways out.
    page.state->closed.store(true);
    // Asked again under the lock, because another page may have become current during the awaits
    // above; that choice is then left alone.
    if (list->current == index) next = page::fallback_page_index(*list, index);
  }
  if (next && *next != index) co_await activate_page(browser, *next);
  co_return json::Value();
}

asio::awaitable<api::StepResult<json::Value>> answer_dialogs_step(calls::RunState& state,
                                                                  const json::Value& args) {
  auto answered = calls::parse_dialog_answers(state, calls::json_arg(args, 0));
  if (!answered) co_return std::move(answered).error();
  co_return json::Value();
}

asio::awaitable<api::StepResult<json::Value>> cookies_step(calls::RunState& state, const json::Value&) {
  if (is_desktop(state)) co_return api::StepError::error("app.cookies is for browser tests");
  if (state.browser == nullptr) co_return api::StepError::error("the run has no open page");
  const auto& context = *state.browser->context;
  // Limits the answer to the cookies of the run's own browser context.
  json::Value params{{"browserContextId", context.browser_context_id()}};
  auto answer =
      co_await cdp::send_command(context.connection(), std::nullopt, "Storage.getCookies", std::move(params));
  if (!answer) co_return page::browser_error(answer.error());
  const api::SecretMask secrets = state.secret_mask().reading();
  auto records = json::Value::array();
  const auto cookies = answer.value().find("cookies");
  // An answer without a `cookies` array yields an empty list, not an error.
  if (cookies != answer.value().end() && cookies->is_array()) {
    for (const auto& cookie : *cookies) records.push_back(page::cookie_record(cookie, secrets));
  }
  co_return records;
}

}  // namespace tav::runner::steps
