// Every `app` call refuses a wrong call with its own message before it touches the surface: the
// table holds, per call, the bad arguments a script can send and what the script then reads.
#include "runner/steps/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/json/value.h"
#include "base/time/clock.h"
#include "runner/engine/run_control.h"
#include "runner/steps/dismiss_step.h"
#include "runner/steps/page_steps.h"
#include "runner/surface/run_surfaces.h"

namespace tav::runner::steps {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// state_for tests for Browser and treats anything else as a desktop, so a third value added here
// would silently get a desktop surface until that choice is extended.
enum class On { Browser, Desktop };

// One row of the table. Rows are filled by position, and op, args and message share one type, so
// swapping two of them still compiles and only shows up as a failing test. The views own nothing;
// they point at string literals, which live as long as the program.
struct BadCall {
  On surface;
  std::string_view op;
  // The whole argument list, not one argument: [] passes nothing, [null] passes an explicit null,
  // and [[]] passes one argument that is an empty array.
  std::string_view args;  // JSON array text
  api::StepError::Kind kind;
  // Compared for full equality, so any change to the wording, quotes or spacing of a message must
  // be made here too.
  std::string_view message;
};

// A run whose surface has nothing behind it: every call below must be refused before it is used.
class DispatchArgsTest : public ::testing::Test {
 protected:
  // These values are what several expectations rest on. "password" is the only secret the run has,
  // so a row asking for "pin" is refused. The 60 s limit makes 60000 ms the longest explicit wait
  // allowed and 60001 ms the first one refused.
  DispatchArgsTest() {
    input_.secrets = {{"password", "hunter2"}};
    input_.limits.max_wait = 60s;
  }

  // Builds a state with its own run control, so waits charged or a failure recorded by one call
  // can't change what the next call answers. A test that wants such effects to add up keeps one
  // state across several dispatches.
  calls::RunState state_for(On surface) {
    std::shared_ptr<surface::RunSurface> chosen = surface == On::Browser
                                                      ? surface::page_surface(surface::PageParts{})
                                                      : surface::desktop_surface(surface::DesktopParts{});
    return calls::RunState(input_, options_, std::move(chosen), engine::run_control_new(600s),
                           std::chrono::steady_clock::now());
  }

  // Turns the coroutine call into a plain blocking one: it spawns the step on io_, runs the
  // context until no work is left, and returns what the step answered. This only suits steps that
  // finish without the test having to act in between.
  api::StepResult<json::Value> dispatch(calls::RunState& state, std::string_view op,
                                        std::string_view args_text) {
    const auto args = json::parse(args_text).value();
    // Stays empty until the step has answered, which lets the check below tell a refusal from a
    // call that never came back.
    std::optional<api::StepResult<json::Value>> answer;
    // The closure needs a name because a lambda coroutine reads its captures through the closure
    // object. Called on a temporary, it would be left with dangling captures once it resumed on
    // io_.
    auto call = [&]() -> asio::awaitable<void> { answer.emplace(co_await dispatch_step(state, op, args)); };
    // With detached, an exception leaving the coroutine is dropped. It still shows, because answer
    // is then empty.
    asio::co_spawn(io_, call(), asio::detached);
    io_.run();
    // Once run() has used up its work the context counts as stopped, and a later run() would
    // return at once without starting the step. The restart lets one fixture dispatch many calls.
    io_.restart();
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. The
    // stand-by error returned below keeps the caller from reading an empty optional, while this
    // line has already marked the test as failed.
    EXPECT_TRUE(answer.has_value()) << "the call did not end";
    return answer ? std::move(*answer) : api::StepResult<json::Value>(api::StepError::error("no answer"));
  }

  // GoogleTest builds a new fixture for each test, so the context and inputs are shared by the
  // calls within one test but never between tests.
  asio::io_context io_;
  run::RunInput input_;
  run::RunOptions options_;
};

constexpr auto kError = api::StepError::Kind::Error;

const BadCall kBadCalls[] = {
    // Names no owner claims, compared whole and case-sensitively.
    {On::Browser, "Click", "[]", kError, "app.Click is not part of the test API"},
    {On::Desktop, "expecturl", "[]", kError, "app.expecturl is not part of the test API"},
    // find, click, fill, clear, hover, check, select
    {On::Browser, "find", "[]", kError, "invalid selector null"},
    {On::Browser, "click", "[\"\"]", kError, "invalid selector \"\""},
    {On::Browser, "click", "[[]]", kError, "selector array must not be empty"},
    {On::Browser, "click", R"([["#a", ["#b"]]])", kError,
     "selector array entry #2 must be a selector, not a nested array"},
    {On::Browser, "click", R"(["#a", {"count": -1}])", kError, "click: count must be a positive integer"},
    {On::Browser, "click", R"(["#a", {"count": 1.5}])", kError, "click: count must be a positive integer"},
    {On::Browser, "click", R"(["#a", {"count": "2"}])", kError, "click: count must be a positive integer"},
    {On::Browser, "click", R"(["#a", {"button": "Left"}])", kError,
     R"(unknown button "Left" (expected "left", "right", or "middle"))"},
    {On::Browser, "click", R"(["#a", {"button": 3}])", kError,
     R"(button must be "left", "right", or "middle", not 3)"},
    {On::Browser, "click", R"(["#a", {"zeta": 1, "alpha": 2}])", kError,
     R"(unknown option "alpha" (known: count, button))"},
    {On::Browser, "click", R"(["#a", "twice"])", kError,
     "options must be an object such as { count: \u2026 }, not \"twice\""},
    {On::Browser, "fill", R"(["#a", {"secret": "pin"}])", kError, "\"pin\" is not one of the test's secrets"},
    {On::Browser, "fill", R"(["#a", {"name": "x"}])", kError, "a text or app.secret(name) is expected"},
    {On::Browser, "fill", R"([null, "x"])", kError, "invalid selector null"},
    {On::Browser, "check", R"([null, "yes"])", kError, "check takes true or false, not \"yes\""},
    {On::Browser, "select", "[null]", kError, "select takes an option or a list of options, not null"},
    {On::Browser, "select", R"([null, ["a", true]])", kError,
     "select takes an option or a list of options, not true"},
    {On::Browser, "select", R"([null, "a"])", kError, "invalid selector null"},
    {On::Browser, "hover", R"([{"automationId": "ok"}])", kError,
     "{ automationId: \"ok\" } is a desktop selector; browser tests select by { role, name }, { text } or "
     "CSS"},
    // typeText, press
    {On::Browser, "typeText", R"(["x", 5])", kError,
     "options must be an object such as { keys: \u2026 }, not 5"},
    {On::Browser, "typeText", R"(["x", {"delay": 5}])", kError, R"(unknown option "delay" (known: keys))"},
    {On::Browser, "typeText", R"([{"secret": "pin"}])", kError, "\"pin\" is not one of the test's secrets"},
    {On::Desktop, "press", R"(["win+r"])", kError, "\"win+r\" goes to the Windows shell, not the app"},
    // Requests for the worker long enough to live on the heap reach it once (no run: refused there).
    {On::Desktop, "press", R"(["ctrl+shift+alt+page_down"])", kError, "desktop: the run has no desktop"},
    {On::Desktop, "typeText", R"(["a text longer than a short string"])", kError,
     "desktop: the run has no desktop"},
    // clickAt, drag, scroll
    {On::Browser, "clickAt", R"(["10", 4])", kError, "clickAt needs numeric x and y"},
    {On::Desktop, "clickAt", "[10]", kError, "clickAt needs numeric x and y"},
    {On::Browser, "drag", R"(["#a"])", kError, "invalid selector null"},
    {On::Browser, "drag", R"(["#a", {"window": "Save"}])", kError,
     "{ window: \"Save\" } is a desktop selector; browser tests select by { role, name }, { text } or CSS"},
    {On::Browser, "scroll", R"(["#a"])", kError, "scroll needs how far, such as { y: 400 }"},
    {On::Browser, "scroll", "[null, 400]", kError,
     "options must be an object such as { x: \u2026 }, not 400"},
    {On::Browser, "scroll", R"([null, {"z": 1}])", kError, R"(unknown option "z" (known: x, y))"},
    {On::Browser, "scroll", R"([null, {"y": "400"}])", kError, "scroll: y must be a number of pixels"},
    {On::Browser, "scroll", R"([null, {"x": "a", "y": "b"}])", kError,
     "scroll: x must be a number of pixels"},
    {On::Browser, "scroll", R"([[], {"y": 1}])", kError, "selector array must not be empty"},
    // readText, readTable, expectText
    {On::Browser, "readText", "[[]]", kError, "selector array must not be empty"},
    {On::Browser, "readTable", R"([["a","b","c","d","e","f","g","h","i"]])", kError,
     "selector array has at most 8 selectors (got 9)"},
    {On::Desktop, "readTable", R"(["table.x"])", kError,
     "{ css: \"table.x\" } is a browser selector; desktop tests select by { role, name }, { text }, { "
     "automationId } or { ocr }"},
    {On::Browser, "expectText", R"([null, {"secret": "password"}])", kError,
     "expectText expected text must be a plain string, never a secret"},
    {On::Browser, "expectText", "[null, null]", kError, "expectText needs an expected string"},
    {On::Browser, "expectText", "[null, 5]", kError, "expectText needs an expected string"},
    {On::Browser, "expectText", R"([null, "a", {"timeout": -1}])", kError,
     "expectText: timeout must be a non-negative number of milliseconds"},
    {On::Browser, "expectText", R"([null, "a", {"timeout": "5"}])", kError,
     "expectText: timeout must be a non-negative number of milliseconds"},
    {On::Browser, "expectText", R"([null, "a", {"exact": "yes"}])", kError,
     "expectText: exact must be true or false"},
    {On::Browser, "expectText", R"([null, "a", {"wait": 1}])", kError,
     R"(unknown option "wait" (known: timeout, exact))"},
    {On::Browser, "expectText", R"([null, "a", []])", kError,
     "options must be an object such as { timeout: \u2026 }, not []"},
    // wait, waitFor, navigate
    {On::Browser, "wait", "[60001]", kError, "bounds: explicit waits exceed 60s"},
    {On::Browser, "waitFor", R"([{"page": 1, "timeout": 5}])", kError,
     R"(waitFor({ page }) takes page, not "timeout")"},
    {On::Browser, "waitFor", R"([{"response": "x", "method": "GET", "z": 1}])", kError,
     R"(waitFor({ response }) takes response and method, not "z")"},
    {On::Browser, "waitFor", R"([{"page": 1, "dialog": "x"}])", kError,
     R"(waitFor({ page }) takes page, not "dialog")"},
    {On::Desktop, "waitFor", R"([{"dialog": "x"}])", kError, "waitFor({ dialog }) is for browser tests"},
    {On::Desktop, "waitFor", R"([{"download": ""}])", kError, "waitFor({ download }) is for browser tests"},
    {On::Browser, "waitFor", R"([{"page": 0}, {"wait": 1}])", kError,
     R"(unknown option "wait" (known: timeout))"},
    {On::Browser, "waitFor", R"(["#a", {"state": "gone"}])", kError, "unknown state \"gone\""},
    {On::Browser, "waitFor", R"(["#a", {"when": 1}])", kError,
     R"(unknown option "when" (known: timeout, state))"},
    {On::Browser, "waitFor", R"([{"url": 5}])", kError, "url must be a string"},
    {On::Desktop, "waitFor", R"([{"url": "/done"}])", kError,
     "waitFor({ url }) is for browser tests; desktop tests wait for a window with waitFor({ window })"},
    {On::Desktop, "waitFor", R"([{"window": 5}])", kError, "window must be a string"},
    {On::Browser, "waitFor", R"([{"window": "Save"}])", kError, "waitFor({ window }) is for desktop tests"},
    {On::Browser, "navigate", "[null]", kError, "navigate needs a URL"},
    {On::Browser, "navigate", "[5]", kError, "navigate needs a URL"},
    {On::Desktop, "navigate", R"(["https://example.com/"])", kError, "app.navigate is for browser tests"},
    // closePage, answerDialogs, cookies, upload: browser tests only
    {On::Desktop, "closePage", "[]", kError, "app.closePage is for browser tests"},
    {On::Desktop, "cookies", "[]", kError, "app.cookies is for browser tests"},
    {On::Desktop, "answerDialogs", R"([{"accept": true}])", kError, "app.answerDialogs is for browser tests"},
    {On::Desktop, "upload", R"(["#file", 5])", kError, "app.upload is for browser tests"},
    {On::Desktop, "upload", "[null, 5]", kError, "invalid selector null"},
    {On::Browser, "upload", R"(["#file", 5])", kError,
     "upload takes a name of the test's files, { name, text } or { name, base64 }, or an array of them ([] "
     "clears the input)"},
    // request
    {On::Browser, "request", R"([null, "https://example.com/"])", kError,
     "request needs an HTTP method (GET, POST, PUT, PATCH, DELETE, HEAD)"},
    {On::Desktop, "request", R"(["GET", "/relative"])", kError,
     "invalid URL \"/relative\": relative URL without a base"},
    {On::Desktop, "request", R"(["GET", "ftp://example.com/"])", kError,
     "request: unsupported URL scheme \"ftp\" (only http and https are allowed)"},
    // dismissWindows: the argument first, then the surface, then the shell's chords
    {On::Browser, "dismissWindows", "[null]", kError,
     "dismissWindows takes an array of rules such as [{ window: \"\u2026\", click: \u2026 }]"},
    {On::Browser, "dismissWindows", R"([[{"window": "Save", "press": "win+r"}]])", kError,
     "app.dismissWindows is for desktop tests"},
    {On::Desktop, "dismissWindows", "[[5]]", kError,
     "each dismissWindows rule must be an object with window and click or press"},
    {On::Desktop, "dismissWindows", R"([[{"zeta": 1, "alpha": 2}]])", kError,
     R"(unknown dismissWindows rule field "alpha" (known: window, click, press))"},
    {On::Desktop, "dismissWindows", R"([[{"window": "  ", "press": "esc"}]])", kError,
     "dismissWindows rule requires a non-empty string field window"},
    {On::Desktop, "dismissWindows", R"([[{"window": "Save"}]])", kError,
     "dismissWindows rule requires click or press"},
    {On::Desktop, "dismissWindows", R"([[{"window": "Save", "press": " "}]])", kError,
     "dismissWindows rule field press must be a non-empty string"},
    {On::Desktop, "dismissWindows", R"([[{"window": "Save", "click": "#ok"}]])", kError,
     "dismissWindows click: { css: \"#ok\" } is a browser selector; desktop tests select by { role, name }, "
     "{ text }, "
     "{ automationId } or { ocr }"},
    {On::Desktop, "dismissWindows",
     R"([[{"window": "A", "press": "alt+f4"}, {"window": "B", "press": "ctrl+esc"}]])", kError,
     "dismissWindows: press: \"ctrl+esc\" goes to the Windows shell, not the app"},
};

TEST_F(DispatchArgsTest, RefusesEveryBadCallWithItsMessage) {
  for (const auto& call : kBadCalls) {
    // All rows run inside one test, so the trace is what tells which row failed. It lasts until
    // the end of the loop body.
    SCOPED_TRACE(std::string(call.op) + " " + std::string(call.args));
    auto state = state_for(call.surface);
    auto answer = dispatch(state, call.op, call.args);
    // Fatal, because error() has no meaning on a call that was accepted. A wrong kind or message
    // below is not fatal, so one run reports every row whose text differs.
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind(), call.kind);
    EXPECT_EQ(answer.error().message(), call.message);
  }
}

// One state serves all the dispatches here on purpose, since the budget is a running total kept in
// explicit_waits.
TEST_F(DispatchArgsTest, AWaitOverTheBudgetChargesNothingAndOneToTheBudgetIsAllowed) {
  auto state = state_for(On::Browser);
  EXPECT_FALSE(dispatch(state, "wait", "[60001]").has_value());
  // The refused 60001 ms must not be added to the total; otherwise a script that caught the error
  // would have no budget left for later waits.
  EXPECT_EQ(state.explicit_waits, 0ns);
  EXPECT_TRUE(dispatch(state, "wait", "[\"60000\"]").has_value());  // a text counts as no wait
  // Sets the total directly, so the edge of the budget is reached without sleeping for a minute.
  state.explicit_waits = 59'999ms;
  // 1.9 is cut to 1 ms, and 59999 + 1 = 60000 ms equals the limit. Rounding up to 2 ms would give
  // 60001 and a refusal.
  EXPECT_TRUE(dispatch(state, "wait", "[1.9]").has_value());  // 1 ms, exactly the budget
  EXPECT_EQ(state.explicit_waits, 60s);
}

// Unlike the refusals in the table, this one ends the run: the step answers Stopped, and the
// reason is kept on the run control, not only in the step's own error.
TEST_F(DispatchArgsTest, ADesktopRequestWithoutAGuardProxyFailsTheRunAndSendsNothing) {
  auto state = state_for(On::Desktop);
  // The query carries the value of the fixture's secret, so the record can be checked for masking.
  // The method is given in lower case and is expected as GET in the step's details.
  auto answer = dispatch(state, "request", R"(["get", "https://example.com/a?p=hunter2"])");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), api::StepError::Kind::Stopped);
  // Fatal check next, because the optional is dereferenced after it. The expected message names
  // the host alone, without path or query, so the secret's value does not appear there either.
  const auto failure = state.control->failure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, "host guard: request to example.com is outside allowHosts");
  EXPECT_EQ(failure->outcome, api::RunOutcome::Error);
  // The step's record shows the URL with the secret masked.
  EXPECT_EQ(state.details.arg,
            json::parse(R"({"method": "GET", "url": "https://example.com/a?p=<secret:password>"})").value());
}

// The coroutine is driven by hand here: dispatch() would stay in io_.run() and give the test no
// chance to move the clock while the step sleeps.
TEST_F(DispatchArgsTest, AMinuteOfWaitingPassesAtOnceOnTheRunsManualClock) {
  auto clock = std::make_shared<time::ManualClock>(time::Timestamp());
  // Built without state_for because the run control needs the manual clock. The start time has to
  // come from that same clock, as a steady_clock reading would belong to another timeline.
  calls::RunState state(input_, options_, surface::page_surface(surface::PageParts{}),
                        engine::run_control_new(600s, clock), clock->monotonic_now());
  const auto args = json::parse("[60000]").value();
  std::optional<api::StepResult<json::Value>> answer;
  auto call = [&]() -> asio::awaitable<void> { answer.emplace(co_await dispatch_step(state, "wait", args)); };
  // The loop below runs one ready handler at a time until the step is asleep on the clock.
  // poll_one() does not block and returns 0 when nothing is ready, so a step that ends or waits
  // elsewhere fails the test instead of spinning forever.
  asio::co_spawn(io_, call(), asio::detached);
  while (clock->sleepers() == 0) ASSERT_GT(io_.poll_one(), 0u) << "the wait never slept on the run's clock";
  // Must come after the sleeper is seen. Advancing earlier would use up the minute before the
  // sleep began, and nothing would move the clock again.
  clock->advance(60s);
  io_.run();
  ASSERT_TRUE(answer.has_value());
  // Two layers: the optional says the step ended, and the result inside it says the step
  // succeeded.
  EXPECT_TRUE(answer->has_value());
  EXPECT_EQ(state.explicit_waits, 60s);
}

// The fraction is dropped, so 1.9 gives 1 ms, and anything negative gives zero rather than a
// negative wait. Numbers too large for the type stop at its maximum: 18446744073709551615 is 2^64
// - 1, which a plain conversion to a signed 64-bit count could turn into -1, letting a huge wait
// pass as a tiny one.
TEST(WaitDuration, TakesWholeMillisecondsOfANumberAndNothingOfAnythingElse) {
  const std::pair<std::string_view, std::chrono::milliseconds> cases[] = {
      {"null", 0ms},
      {"\"500\"", 0ms},
      {"-5", 0ms},
      {"-0.5", 0ms},
      {"1.9", 1ms},
      {"250", 250ms},
      {"1e300", std::chrono::milliseconds::max()},
      {"18446744073709551615", std::chrono::milliseconds::max()},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(wait_duration(json::parse(text).value()), expected);
  }
}

// An empty optional means the call is not claimed as a page-level wait. {"url": …} is such a case
// although it is an object. What counts is that the key is present, not its value: page is claimed
// even when it is 0.
TEST(PageWaitKind, ClaimsOnlyNonEmptyObjectsNamingAPageLevelKind) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {R"([{"page": 0}])", "page"},
      {R"([{"download": "", "dialog": "x", "page": 1}])", "page"},  // looked up in order: page first
      {R"([{"response": "/api", "method": "POST"}])", "response"},
      {R"([{"url": "/done"}])", std::nullopt},
      {R"(["#a"])", std::nullopt},
      {R"([{}])", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(page_wait_kind("waitFor", json::parse(args).value()), expected);
  }
  // The argument is the same as in the first case, so only the op name can account for the
  // different answer.
  EXPECT_EQ(page_wait_kind("expectVisible", json::parse(R"([{"page": 0}])").value()), std::nullopt);
}

// Covers what the parser accepts, where the table covers what it refuses.
TEST(DismissRules, KeepTextsAsWrittenAndLeaveOutWhatARuleDoesNotHave) {
  const auto rules = parse_dismiss_rules(json::parse(R"([
      {"window": " Save as ", "press": "alt+f4", "click": null},
      {"window": "Error", "click": {"role": "button", "name": "OK"}}])")
                                             .value());
  // This check and the size check are fatal because the lines below index into the list.
  ASSERT_TRUE(rules.has_value()) << rules.error().message();
  ASSERT_EQ(rules.value().size(), 2u);
  // The outer spaces survive, although the table shows a window of only spaces being refused:
  // blankness is tested, but the stored text is not trimmed.
  EXPECT_EQ(rules.value()[0].window, " Save as ");
  EXPECT_EQ(rules.value()[0].press, "alt+f4");
  // A null click counts as left out, so the rule is valid with press alone instead of failing on a
  // bad selector.
  EXPECT_FALSE(rules.value()[0].click.has_value());
  EXPECT_TRUE(rules.value()[1].click.has_value());
  EXPECT_FALSE(rules.value()[1].press.has_value());
  // An empty list is a valid argument, unlike null, which the table shows being refused.
  EXPECT_TRUE(parse_dismiss_rules(json::parse("[]").value()).has_value());
}

}  // namespace
}  // namespace tav::runner::steps
