#include "runner/engine/script_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json/nlohmann.h"
#include "base/time/clock.h"
#include "runner/api/evidence_text.h"
#include "runner/engine/script_thread.h"
#include "serving_loop.h"

namespace tav::runner::engine {

// GoogleTest looks the printer up by this name.
void PrintTo(const ScriptError& error, std::ostream* out) {  // NOLINT(readability-identifier-naming)
  *out << "{\"" << error.message << "\", " << (error.line ? std::to_string(*error.line) : "no line") << "}";
}

namespace {

using namespace std::chrono_literals;
using testing::answer_null;
using ::testing::HasSubstr;
using testing::SeenCall;
using testing::serve_script;
using ::testing::StartsWith;

std::vector<std::string> ops_of(const std::vector<SeenCall>& calls) {
  std::vector<std::string> ops;
  for (const auto& call : calls) ops.push_back(call.op == kCleanupOp ? "<cleanup>" : call.op + call.args);
  return ops;
}

TEST(ScriptHost, ReportsWhatTheScriptThrew) {
  struct Case {
    const char* script;
    ScriptError error;
  };
  const Case cases[] = {
      {"throw 42", {"uncaught int", std::nullopt}},
      {"throw 1.5", {"uncaught float", std::nullopt}},
      {"throw {}", {"uncaught object", std::nullopt}},
      {"throw null", {"uncaught null", std::nullopt}},
      {"throw undefined", {"uncaught undefined", std::nullopt}},
      {"throw true", {"uncaught bool", std::nullopt}},
      {"throw Symbol('s')", {"uncaught symbol", std::nullopt}},
      {"throw [1]", {"uncaught array", std::nullopt}},
      {"throw class A {}", {"uncaught constructor", std::nullopt}},
      {"throw () => 1", {"uncaught function", std::nullopt}},
      {"throw Promise.resolve(1)", {"uncaught promise", std::nullopt}},
      {"throw new Proxy({}, {})", {"uncaught proxy", std::nullopt}},
      {"throw 'boom'", {"boom", std::nullopt}},
      {"\n\nthrow new Error('boom')", {"boom", 3}},
      {"\nthrow new TypeError('bad')", {"TypeError: bad", 2}},
      // The engine records no line for a throw that is the script's very first operation.
      {"throw new TypeError('bad')", {"TypeError: bad", std::nullopt}},
      {"const e = new RangeError('far'); e.name = ''; throw e", {"far", 1}},
      {"const e = new Error('x'); e.name = 'Custom'; throw e", {"Custom: x", 1}},
      {"var x;\nthrow new Error()", {"", 2}},
      {"function f() {\n  null.x;\n}\nf()", {"TypeError: cannot read property 'x' of null", 2}},
      // A stack whose script frame has no digits falls back to lineNumber.
      {"const e = new Error('m'); e.stack = 'at f (test.js:x)'; e.lineNumber = 9; throw e", {"m", 9}},
      {"const e = new Error('m'); e.stack = 'at <eval>'; throw e", {"m", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto served = serve_script(c.script);
    ASSERT_FALSE(served.result);
    EXPECT_EQ(served.result.error(), c.error);
  }
}

TEST(ScriptHost, KeepsTheHeadOfALongThrownText) {
  struct Case {
    const char* script;
    std::string message;
    std::uint64_t left_out;
  };
  const std::string head(16384, 'y');
  const Case cases[] = {
      {"throw 'y'.repeat(30000000)", head, 30'000'000 - 16384},
      {"\nthrow new Error('y'.repeat(20000))", head, 20000 - 16384},
      {"\nthrow new TypeError('y'.repeat(16380))", "TypeError: " + std::string(16373, 'y'), 7},
      // A cut keeps a character whole.
      {"throw 'y'.repeat(16383) + '\u00e9'", std::string(16383, 'y'), 2},
      {"throw 'y'.repeat(16384)", head, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto served = serve_script(c.script);
    ASSERT_FALSE(served.result);
    EXPECT_EQ(served.result.error().message, c.message);
    EXPECT_EQ(served.result.error().left_out, c.left_out);
  }
  const auto handed = serve_script("app.cleanup(() => {});\nthrow 'y'.repeat(16390)");
  ASSERT_GE(handed.calls.size(), 1u);
  EXPECT_EQ(handed.calls[0].args, R"([{"left_out":6,"line":null,"message":")" + head + R"("}])");
}

TEST(ScriptHost, FindsTheScriptLineInAStack) {
  struct Case {
    std::string_view stack;
    std::optional<std::uint32_t> line;
  };
  const Case cases[] = {
      {"    at f (test.js:12)\n    at <eval> (test.js:20)", 12},
      {"    at call (<input>:33)\n    at <eval> (test.js:4)", 4},
      {"at x (test.js:4294967295)", 4294967295u},
      {"at x (test.js:4294967296)", std::nullopt},
      {"at x (test.js:)", std::nullopt},
      {"at x (test.js)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stack);
    EXPECT_EQ(script_line_from_stack(c.stack), c.line);
  }
}

TEST(ScriptHost, SendsNoCleanupRequestWithoutCleanupFunctions) {
  const auto served = serve_script("app.step('one')");
  EXPECT_TRUE(served.result);
  EXPECT_THAT(ops_of(served.calls), ::testing::ElementsAre("step[\"one\"]"));
}

TEST(ScriptHost, HandsOverToTheCleanupPhaseWithTheMainResult) {
  struct Case {
    const char* script;
    const char* argument;
  };
  const Case cases[] = {
      {"app.cleanup(() => app.step('undo'));\napp.step('main')", "[null]"},
      {"app.cleanup(() => app.step('undo'));\n\nthrow new Error('boom')", R"([{"line":3,"message":"boom"}])"},
      {"app.cleanup(() => app.step('undo'));\nthrow 'text'", R"([{"line":null,"message":"text"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto served = serve_script(c.script);
    // The main part's error has reached the run inside the request; the result is the cleanup's.
    EXPECT_TRUE(served.result);
    ASSERT_GE(served.calls.size(), 2u);
    const auto& request = served.calls[served.calls.size() - 2];
    EXPECT_EQ(request.op, kCleanupOp);
    EXPECT_EQ(request.args, c.argument);
    EXPECT_EQ(request.line, std::nullopt);
    EXPECT_EQ(served.calls.back().op + served.calls.back().args, "step[\"undo\"]");
  }
}

// The callbacks that a part of the script leaves run once it has ended, in the order the engine
// queued them, before the cleanup phase and after each cleanup function. A run that ended with
// callbacks to run had been an error, also for the harmless ones that libraries leave; a rejection
// that nothing handled, or an executor that threw, had passed.
TEST(ScriptHost, PromiseCallbacksRunAfterEachPartAsTheLanguageRunsThem) {
  struct Case {
    const char* script;
    std::vector<std::string> ops;
    std::optional<ScriptError> error;
  };
  const Case cases[] = {
      {"Promise.resolve().then(() => {})", {}, std::nullopt},
      {"Promise.all([1, 2])", {}, std::nullopt},
      {"Promise.reject(new Error('x')).catch(() => {})", {}, std::nullopt},
      {"Promise.resolve({ then(ok) { ok(1); } }).then((v) => app.step('then ' + v))",
       {"step[\"then 1\"]"},
       std::nullopt},
      {"async function f() { app.step('f'); await null; app.step('resumed'); }\nf();\napp.step('body')",
       {"step[\"f\"]", "step[\"body\"]", "step[\"resumed\"]"},
       std::nullopt},
      // First queued, first run; what a callback queues runs after the callbacks already waiting.
      {"Promise.resolve().then(() => app.step('b'));\n"
       "Promise.resolve().then(() => { app.step('c'); Promise.resolve().then(() => app.step('e')); });\n"
       "Promise.resolve().then(() => app.step('d'));\n"
       "app.step('a')",
       {"step[\"a\"]", "step[\"b\"]", "step[\"c\"]", "step[\"d\"]", "step[\"e\"]"},
       std::nullopt},
      // A rejection that a callback handles before the end is handled.
      {"const p = Promise.reject(new Error('x'));\nPromise.resolve().then(() => p.catch(() => {}))",
       {},
       std::nullopt},
      // Each cleanup function's callbacks run before the next function.
      {"app.cleanup(() => app.step('second'));\n"
       "app.cleanup(() => { Promise.resolve().then(() => app.step('late')); app.step('first'); });",
       {"<cleanup>", "step[\"first\"]", "step[\"late\"]", "step[\"second\"]"},
       std::nullopt},
      {"Promise.resolve().then(() => {\n  app.assert(false, 'never');\n});",
       {"assert[\"never\"]"},
       ScriptError{"never", 2}},
      {"Promise.resolve().then(() => {\n  throw new Error('boom');\n});", {}, ScriptError{"boom", 2}},
      {"\nPromise.reject(new Error('boom'))", {}, ScriptError{"boom", 2}},
      {"\nnew Promise(() => { throw new TypeError('bad'); })", {}, ScriptError{"TypeError: bad", 2}},
      {"async function f() { await null;\n throw new Error('late'); }\nf();", {}, ScriptError{"late", 2}},
      // A reason that is not an Error is told as print shows it: it had ended as "uncaught object" or
      // "uncaught undefined", which said nothing of what the script rejected with.
      {"Promise.reject({code: 42})", {}, ScriptError{"uncaught (in promise) {\"code\":42}", std::nullopt}},
      {"Promise.reject()", {}, ScriptError{"uncaught (in promise) undefined", std::nullopt}},
      {"Promise.reject(null)", {}, ScriptError{"uncaught (in promise) null", std::nullopt}},
      {"Promise.reject(42)", {}, ScriptError{"uncaught (in promise) 42", std::nullopt}},
      {"Promise.reject([1, 'a'])", {}, ScriptError{"uncaught (in promise) [1,\"a\"]", std::nullopt}},
      {"Promise.reject(Symbol('s'))", {}, ScriptError{"uncaught (in promise) Symbol(s)", std::nullopt}},
      {"const o = {};\no.self = o;\nPromise.reject(o)",
       {},
       ScriptError{"uncaught (in promise) [object Object]", std::nullopt}},
      {"async function g() { throw {code: 7}; }\ng();",
       {},
       ScriptError{"uncaught (in promise) {\"code\":7}", std::nullopt}},
      // A string is told as itself, as a thrown one is.
      {"Promise.reject('boom')", {}, ScriptError{"boom", std::nullopt}},
      // The first rejection left without a handler is the one told.
      {"Promise.reject(new Error('one'));\nPromise.reject(new Error('two'));", {}, ScriptError{"one", 1}},
      // A part that throws ends there: the callbacks it left would act after the run failed.
      {"Promise.resolve().then(() => app.step('never'));\nthrow new Error('main')",
       {},
       ScriptError{"main", 2}},
      {"app.cleanup(() => app.step('second'));\n"
       "app.cleanup(() => {\n  Promise.resolve().then(() => app.step('never'));\n  throw new "
       "Error('undo');\n});",
       {"<cleanup>", "step[\"second\"]"},
       ScriptError{"undo", 4}},
      {"app.cleanup(() => app.step('still runs'));\n"
       "app.cleanup(() => {\n  app.step('undo');\n  Promise.reject(new Error('undo failed'));\n});",
       {"<cleanup>", "step[\"undo\"]", "step[\"still runs\"]"},
       ScriptError{"undo failed", 4}},
  };
  // The run answers a failed assertion with its message, which the call throws.
  const testing::Answer answer = [](const SeenCall& call) -> std::optional<ScriptReply> {
    if (call.op == "assert") return ScriptReply::error("never");
    return ScriptReply::value(nullptr);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto served = serve_script(c.script, answer);
    EXPECT_EQ(ops_of(served.calls), c.ops);
    if (!c.error) {
      EXPECT_TRUE(served.result) << served.result.error().message;
      continue;
    }
    ASSERT_FALSE(served.result);
    EXPECT_EQ(served.result.error(), *c.error);
  }
}

// A reason shown longer than the run keeps a script's text is cut there, as a thrown text is; one
// whose JSON text throws (a getter or a toJSON that throws) is shown by its string form.
TEST(ScriptHost, ARejectionsShownReasonIsCutAndFallsBackToItsStringForm) {
  const auto long_reason = serve_script("Promise.reject({ t: 'x'.repeat(100000) })");
  ASSERT_FALSE(long_reason.result);
  const std::string& message = long_reason.result.error().message;
  EXPECT_EQ(message.size(), api::kScriptTextBytes);
  EXPECT_TRUE(message.starts_with("uncaught (in promise) {\"t\":\"xxx")) << message.substr(0, 40);

  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"Promise.reject({ get a() { throw new Error('no'); } })", "uncaught (in promise) [object Object]"},
      {"Promise.reject({ toJSON() { throw new Error('no'); }, toString() { return 'told'; } })",
       "uncaught (in promise) told"},
      {"Promise.reject(() => 1)", "uncaught (in promise) () => 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto served = serve_script(c.script);
    ASSERT_FALSE(served.result);
    EXPECT_EQ(served.result.error().message, c.message);
  }
}

// Callbacks that queue themselves forever end at the run's deadline, as a loop does: each counts as
// a poll of the interpreter.
TEST(ScriptHost, PromiseCallbacksThatQueueThemselvesEndAtTheDeadline) {
  const char* const scripts[] = {
      "function again() { Promise.resolve().then(again); }\nagain();",
      "async function again() { for (;;) await null; }\nagain();",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    const auto clock = std::make_shared<time::ManualClock>(time::Timestamp());
    auto control = run_control_new(1500ms, clock);
    const testing::Answer pass_deadline = [&](const SeenCall& call) -> std::optional<ScriptReply> {
      if (call.op != kCleanupOp) clock->advance(1500ms);
      return ScriptReply::value(nullptr);
    };
    const auto served =
        serve_script(std::string("app.step('begin');\n") + script, pass_deadline, "{}", control);
    ASSERT_FALSE(served.result);
    EXPECT_EQ(served.result.error().message, "InternalError: interrupted");
    ASSERT_TRUE(control->failure());
    EXPECT_EQ(control->failure()->message, "timeout: the run did not finish within 1.5s");
  }
}

TEST(ScriptHost, RunsCleanupsLastFirstAndRethrowsTheFirstError) {
  const auto served = serve_script(R"(
    app.cleanup(() => { app.step('a'); throw new Error('a failed'); });
    app.cleanup(() => { app.step('b'); throw new Error('b failed'); });
    app.cleanup(() => { app.step('c'); });
  )");
  ASSERT_FALSE(served.result);
  EXPECT_EQ(served.result.error().message, "b failed");
  EXPECT_THAT(ops_of(served.calls),
              ::testing::ElementsAre("<cleanup>", "step[\"c\"]", "step[\"b\"]", "step[\"a\"]"));
}

TEST(ScriptHost, CleanupCannotRegisterAnother) {
  const auto served = serve_script(
      "app.cleanup(() => { app.cleanup(() => {}); });\n"
      "app.cleanup(() => { app.step('still runs'); });");
  ASSERT_FALSE(served.result);
  EXPECT_EQ(served.result.error().message, "app.cleanup: a cleanup function cannot register another");
  EXPECT_THAT(ops_of(served.calls), ::testing::ElementsAre("<cleanup>", "step[\"still runs\"]"));

  const auto not_a_function = serve_script("app.cleanup(42)");
  ASSERT_FALSE(not_a_function.result);
  EXPECT_EQ(not_a_function.result.error().message, "TypeError: app.cleanup takes a function");
}

TEST(ScriptHost, CleanupsDoNotRunWhenTheRunRefusesTheHandOver) {
  const testing::Answer refuse = [](const SeenCall& call) -> std::optional<ScriptReply> {
    if (call.op == kCleanupOp) return ScriptReply::error("the run has ended");
    return ScriptReply::value(nullptr);
  };
  const testing::Answer drop = [](const SeenCall& call) -> std::optional<ScriptReply> {
    if (call.op == kCleanupOp) return std::nullopt;
    return ScriptReply::value(nullptr);
  };
  for (const auto& answer : {refuse, drop}) {
    const auto served = serve_script(
        "app.cleanup(() => { throw new Error('cleanup ran'); });\nthrow new Error('main')", answer);
    ASSERT_FALSE(served.result);
    EXPECT_EQ(served.result.error(), (ScriptError{"main", 2}));
  }
}

TEST(ScriptHost, CleanupsDoNotRunOnceTheRunHasClosedItsChannel) {
  auto [sender, receiver] = make_script_call_channel();
  { auto gone = std::move(receiver); }
  const auto result =
      script_engine_run("app.cleanup(() => { throw new Error('cleanup ran'); });\nthrow new Error('main')",
                        "{}", std::move(sender), run_control_new(30s));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (ScriptError{"main", 2}));
}

TEST(ScriptHost, CallsAfterTheRunHasEndedThrowTheRunHasEnded) {
  auto [sender, receiver] = make_script_call_channel();
  { auto gone = std::move(receiver); }
  const auto result =
      script_engine_run("var x;\napp.step('x')", "{}", std::move(sender), run_control_new(30s));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (ScriptError{"the run has ended", 2}));
}

TEST(ScriptHost, InvalidParametersStopTheRunBeforeTheScript) {
  const auto served = serve_script("app.step('never')", answer_null, "{not json");
  ASSERT_FALSE(served.result);
  EXPECT_THAT(served.result.error().message, StartsWith("script engine: "));
  EXPECT_EQ(served.result.error().line, std::nullopt);
  EXPECT_TRUE(served.calls.empty());
}

TEST(ScriptHost, RunsABundledScriptWithItsParameters) {
  // What the bundler makes of a test that imports a helper from a test module.
  const std::string bundle =
      "const __tav_mod_0 = (() => {\n"
      "  function greet(name) { return 'hello ' + name; }\n"
      "  return Object.freeze({ greet });\n"
      "})();\n"
      "const { greet } = __tav_mod_0;\n"
      "app.step(greet(params.user.name));\n";
  const auto served = serve_script(bundle, answer_null, R"({"user":{"name":"ada"}})");
  EXPECT_TRUE(served.result);
  ASSERT_EQ(served.calls.size(), 1u);
  EXPECT_EQ(served.calls[0].args, "[\"hello ada\"]");
  EXPECT_EQ(served.calls[0].line, 6u);
}

// The hostile scripts must end with the engine's error: the memory and stack limits on their own,
// the others once the run's clock passes the deadline (or the run is cancelled). The bound here only
// tells an interrupted script from one that runs on: a loaded machine may delay any thread by
// seconds, a script that ignores its interruption runs on for the whole hour of its budget; the
// latency itself is a figure for the bench.
constexpr auto kPromptly = std::chrono::seconds(20);

TEST(ScriptHost, LimitsEndHostileScripts) {
  struct Case {
    const char* name;
    const char* script;
    const char* message;
    bool timed_out;
    // What the script builds before its deadline can pass, so that only `script` meets it.
    const char* before = "";
    // The script may also end well: an optimising build walks its chain as a loop.
    bool may_end = false;
    // The engine may add what it was doing to the message (the match of a regular expression).
    bool message_may_go_on = false;
    // How often the script runs, each time after a little more memory than the last: where the
    // memory limit falls among the script's allocations decides what they meet there.
    int runs = 1;
  };
  // Long prototype chains, and texts of combining marks whose canonical order reverses them.
  const char* const chain =
      "let o = {atEnd: 1}; function F() {} for (let i = 0; i < 2e5; i++) o = Object.create(o);";
  const char* const marks = "const s = '\\u0301'.repeat(1e5) + '\\u0316'.repeat(1e5);";
  const Case cases[] = {
      {"allocation loop", "const keep = []; while (true) keep.push(new Array(100000).fill(1));",
       "InternalError: out of memory", false},
      {"deep recursion", "function down(n) { return down(n + 1) + 1; } down(0);",
       "InternalError: stack overflow", false},
      // The engine recurses in C over these without a call that checks the stack: the process died.
      {"deep value serialised",
       "let t = []; for (let i = 0; i < 50000; i++) t = [t]; JSON.stringify({a: t});",
       "InternalError: stack overflow", false},
      // The checks' recursion in these two is a tail call, which -O2 and above make a loop that
      // needs no stack.
      {"long proxy chain",
       "let p = []; for (let i = 0; i < 100000; i++) p = new Proxy(p, {}); Array.isArray(p);",
       "InternalError: stack overflow", false, "", true},
      // Bound functions renamed, so that their names do not fill the memory limit first.
      {"long bound chain as new.target",
       "let f = function () {}; f.prototype = 1; for (let i = 0; i < 200000; i++) { "
       "f = Function.prototype.bind.call(f, null); Object.defineProperty(f, 'name', {value: 0}); } "
       "Reflect.construct(Array, [], f);",
       "InternalError: stack overflow", false, "", true},
      {"long bound chain in instanceof",
       "let f = function () {}; for (let i = 0; i < 200000; i++) { "
       "f = Function.prototype.bind.call(f, null); Object.defineProperty(f, 'name', {value: 0}); "
       "Object.setPrototypeOf(f, null); } ({}) instanceof f;",
       "InternalError: stack overflow", false},
      {"endless loop", "while (true) {}", "InternalError: interrupted", true},
      {"caught endless loop", "while (true) { try { while (true) {} } catch (e) {} }",
       "InternalError: interrupted", true},
      {"caught allocation loop",
       "while (true) { try { const keep = []; while (true) keep.push(new Array(100000).fill(1)); } catch (e) "
       "{} }",
       "InternalError: interrupted", true},
      {"caught recursion", "function down() { down(); } while (true) { try { down(); } catch (e) {} }",
       "InternalError: interrupted", true},
      // The engine ran these in C without asking its interrupt handler: the first backtracks for
      // exponential time, the others walk a length of 2^53 - 1 with no element behind it. Each ran
      // on past its deadline for as long as the process lived.
      {"backtracking regular expression", "/(a+)+b/.test('a'.repeat(40));", "InternalError: interrupted",
       true},
      {"caught backtracking regular expression",
       "while (true) { try { 'a'.repeat(40).replace(/(a|a)*b/, ''); } catch (e) {} }",
       "InternalError: interrupted", true},
      {"search of a long array-like", "[].indexOf.call({length: 2 ** 53 - 1}, 1);",
       "InternalError: interrupted", true},
      {"holes of a long array-like joined", "[].join.call({length: 2 ** 53 - 1}, '');",
       "InternalError: interrupted", true},
      {"inclusion in a long array-like", "[].includes.call({length: 2 ** 53 - 1}, 1);",
       "InternalError: interrupted", true},
      {"long sparse replacer", "const r = []; r.length = 2 ** 32 - 1; JSON.stringify({}, r);",
       "InternalError: interrupted", true},
      {"long raw list", "const r = []; r.length = 2 ** 32 - 1; String.raw({raw: r}, 'x');",
       "InternalError: out of memory", false},
      // Where the memory ran out in a match, the error could not be made either: the throw built a
      // backtrace on null instead, which threw again, until the native stack ran out and the process
      // died (about every other run, by where the limit fell).
      // Most of the memory is taken first, in one piece: the matches fill the rest sooner.
      {"matches filling the memory", "print([...'ab'.repeat(1 << 21).matchAll(/a/g)].length);",
       "InternalError: out of memory", false, "const fill = ' '.repeat(5e7);", false, true, 6},
      {"replacements filling the memory", "print('ab'.repeat(1 << 22).replace(/a/g, 'xy').length);",
       "InternalError: out of memory", false, "const fill = ' '.repeat(5e7);", false, true, 6},
      // The engine asked its interrupt handler by the steps it took, not by the work each carried: a
      // search compares the text's length times the searched text's, a compilation looks each name
      // up among all the others, and one comparison reads two long texts whole. Each ran on far past
      // its deadline.
      {"text searched for a long near match", "h.includes(n);", "InternalError: interrupted", true,
       "const h = 'a'.repeat(4e5), n = 'a'.repeat(2e5) + 'b';"},
      {"index of a long near match", "h.indexOf(n);", "InternalError: interrupted", true,
       "const h = 'a'.repeat(2e5), n = 'a'.repeat(1e5) + 'b';"},
      {"last index of a long near match", "h.lastIndexOf(n);", "InternalError: interrupted", true,
       "const h = 'a'.repeat(2e5), n = 'a'.repeat(1e5) + 'b';"},
      {"text split at a long near match", "h.split(n);", "InternalError: interrupted", true,
       "const h = 'a'.repeat(4e5), n = 'a'.repeat(2e5) + 'b';"},
      {"long near match replaced", "h.replace(n, '');", "InternalError: interrupted", true,
       "const h = 'a'.repeat(4e5), n = 'a'.repeat(2e5) + 'b';"},
      {"long near match replaced everywhere", "h.replaceAll(n, '');", "InternalError: interrupted", true,
       "const h = 'a'.repeat(4e5), n = 'a'.repeat(2e5) + 'b';"},
      {"16 MiB searched for 64 KiB", "h.indexOf(n);", "InternalError: interrupted", true,
       "const h = 'a'.repeat(2 ** 24), n = 'a'.repeat(2 ** 16) + 'b';"},
      {"replacement of unclosed named groups", "'x'.replace(/(?<a>x)/, r);", "InternalError: interrupted",
       true, "const r = '$<'.repeat(2e5);"},
      {"array searched for a long text", "a.indexOf(u);", "InternalError: interrupted", true,
       "const t = 'a'.repeat(2e7), a = new Array(1e5).fill(t), u = t.slice(1);"},
      {"long text looked for in an array", "a.includes(u);", "InternalError: interrupted", true,
       "const t = 'a'.repeat(2e7), a = new Array(1e5).fill(t), u = t.slice(1);"},
      {"array of long texts sorted", "a.sort();", "InternalError: interrupted", true,
       "const t = 'a'.repeat(2e7), a = new Array(2e4).fill(t); a.push(t.slice(1));"},
      {"long texts compared again and again", "while (true) { s === t; s === t; s === t; s === t; }",
       "InternalError: interrupted", true, "const s = 'a'.repeat(2e7), t = s.slice(1) + 'a';"},
      {"long key looked up again and again", "while (true) m.get(s);", "InternalError: interrupted", true,
       "const s = 'a'.repeat(3e7), m = new Map();"},
      {"long spaces trimmed again and again", "while (true) w.trim();", "InternalError: interrupted", true,
       "const w = ' '.repeat(1e7);"},
      {"forward named references", "new RegExp(p);", "InternalError: interrupted", true,
       "const p = '\\\\k<z>'.repeat(2e5) + '(?<z>a)';"},
      {"literal with forward named references", "eval(p);", "InternalError: interrupted", true,
       "const p = '/' + '\\\\k<z>'.repeat(2e5) + '(?<z>a)/';"},
      {"many alternatives", "new RegExp(p);", "InternalError: interrupted", true,
       "const p = 'a|'.repeat(6e5) + 'a';"},
      {"many class ranges", "new RegExp(p, 'u');", "InternalError: interrupted", true,
       "const r = Array.from({length: 1e5}, (_, i) => '\\\\u{' + (2 * i).toString(16) + '}');"
       "const p = '[' + r.join('') + ']';"},
      {"back reference of a long capture", "/^(a+)\\1$/.test(s);", "InternalError: interrupted", true,
       "const s = 'a'.repeat(2e5) + 'b';"},
      {"many declarations evaluated", "(0, eval)(b);", "InternalError: interrupted", true,
       "const b = Array.from({length: 2e5}, (_, i) => 'var v' + i + ';').join('');"},
      {"function of many declarations", "Function(b);", "InternalError: interrupted", true,
       "const b = Array.from({length: 65000}, (_, i) => 'let v' + i + ' = v0;').join('');"},
      {"typed array sorted again and again", "while (true) u.sort();", "InternalError: interrupted", true,
       "const u = new Uint16Array(1e6);"
       "for (let i = 0, x = 1; i < 65536; i++) u[i] = x = (x * 75 + 74) % 65537;"
       "for (let k = 65536; k < u.length; k *= 2) u.copyWithin(k, 0, k);"},
      {"proxy of many keys", "Object.keys(p);", "InternalError: interrupted", true,
       "const k = Array.from({length: 2e5}, (_, i) => 'k' + i), p = new Proxy({}, {ownKeys: () => k});"},
      // The canonical order of combining marks was sorted by insertion, the square of a run's
      // length, and the Unicode loops asked nothing: one normalisation of these marks ran 52 s past
      // a 1 s deadline, a case conversion as long as its text.
      {"marks decomposed", "while (true) s.normalize('NFD');", "InternalError: interrupted", true, marks},
      {"marks composed", "while (true) s.normalize('NFC');", "InternalError: interrupted", true, marks},
      {"marks decomposed for compatibility", "while (true) s.normalize('NFKD');",
       "InternalError: interrupted", true, marks},
      {"marks composed for compatibility", "while (true) s.normalize('NFKC');", "InternalError: interrupted",
       true, marks},
      {"long text in upper case", "while (true) s.toUpperCase();", "InternalError: interrupted", true,
       "const s = 'a'.repeat(1e7);"},
      {"long text with sigmas in lower case", "while (true) s.toLowerCase();", "InternalError: interrupted",
       true, "const s = 'A\\u03a3' + \"'\".repeat(5e6) + '\\u03a3';"},
      {"long texts compared by locale", "while (true) s.localeCompare(t);", "InternalError: interrupted",
       true, "const s = 'a'.repeat(2e7), t = s.slice(1) + 'b';"},
      // A lookup walked the whole prototype chain in one native loop, which counted as one poll.
      {"missing property read along a long chain", "while (true) o.missing;", "InternalError: interrupted",
       true, chain},
      {"presence checked along a long chain", "while (true) 'missing' in o;", "InternalError: interrupted",
       true, chain},
      {"presence reflected along a long chain", "while (true) Reflect.has(o, 'missing');",
       "InternalError: interrupted", true, chain},
      {"member read at a long chain's end", "while (true) o.atEnd;", "InternalError: interrupted", true,
       chain},
      {"instance checked along a long chain", "while (true) o instanceof F;", "InternalError: interrupted",
       true, chain},
      {"long chain made a prototype again and again",
       "const x = {}; while (true) { Object.setPrototypeOf(x, o); Object.setPrototypeOf(x, null); }",
       "InternalError: interrupted", true, chain},
  };
  // Each case as often as it runs.
  std::vector<std::pair<const Case*, int>> runs;
  for (const auto& c : cases) {
    for (int run = 0; run < c.runs; ++run) runs.emplace_back(&c, run);
  }
  for (const auto& [case_run, run] : runs) {
    const Case& c = *case_run;
    SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
    const std::string before = "const pad = ' '.repeat(" + std::to_string(24 * run) + ");" + c.before;
    // The deadline is on a manual clock, which only the test moves: a script interrupted before
    // the move would not have been ended by its deadline. The clock moves once the script itself
    // has begun (its first call), not while the engine still installs the prelude: an interruption
    // there is the engine's own error, which a slow build reached after any fixed pause.
    const auto clock = std::make_shared<time::ManualClock>(time::Timestamp());
    auto control = run_control_new(c.timed_out ? 1500ms : 1h, clock);
    std::promise<void> begun;
    bool begun_set = false;
    const testing::Answer note_begin = [&](const SeenCall& call) -> std::optional<ScriptReply> {
      if (call.op != kCleanupOp && !begun_set) {
        begun_set = true;
        begun.set_value();
      }
      return ScriptReply::value(nullptr);
    };
    std::promise<std::chrono::steady_clock::time_point> moved;
    std::thread mover([&] {
      begun.get_future().wait();
      moved.set_value(std::chrono::steady_clock::now());
      if (c.timed_out) clock->advance(1500ms);
    });
    const auto served = serve_script(before + "app.step('begin');\n" + c.script, note_begin, "{}", control);
    const auto ended = std::chrono::steady_clock::now();
    if (!begun_set) begun.set_value();
    mover.join();
    if (c.may_end && served.result) continue;
    ASSERT_FALSE(served.result);
    if (c.message_may_go_on) {
      EXPECT_THAT(served.result.error().message, StartsWith(c.message));
    } else {
      EXPECT_EQ(served.result.error().message, c.message);
    }
    EXPECT_TRUE(begun_set) << "the script never began";
    if (!c.timed_out) continue;
    const auto moved_at = moved.get_future().get();
    EXPECT_GT(ended, moved_at) << "the script ended before its deadline";
    EXPECT_LT(ended - moved_at, kPromptly);
    EXPECT_EQ(control->failure()->message, "timeout: the run did not finish within 1.5s");
  }
}

// The native loops that turn numbers into text asked nothing however long one call of them ran: a
// typed array's join or toString, JSON.stringify of numbers, the keys of an array made texts, and a
// join's long separator, copied once an element. One join of millions of doubles ran seconds past
// its deadline. Here the deadline passes while the run answers the script's first call; the one
// call on the next line must then end there, interrupted. Before, it ran to its end and the script
// with it: the verdict is where the interrupt met the script, not how long the call took.
TEST(ScriptHost, NumbersTurnedIntoTextEndAtTheDeadline) {
  struct Case {
    const char* name;
    // What the call needs, built before the deadline.
    const char* before;
    const char* call;
  };
  // Every element type of a typed array, each read and turned into text by the same loop.
  const char* const separator = "const s = ' '.repeat(1 << 22);";
  const Case cases[] = {
      {"Int8Array joined", "const a = new Int8Array(1e5).fill(-7);", "a.join();"},
      {"Uint8Array joined", "const a = new Uint8Array(1e5).fill(200);", "a.join();"},
      {"Uint8ClampedArray joined", "const a = new Uint8ClampedArray(1e5).fill(255);", "a.join();"},
      {"Int16Array joined", "const a = new Int16Array(1e5).fill(-30000);", "a.join();"},
      {"Uint16Array joined", "const a = new Uint16Array(1e5).fill(60000);", "a.join();"},
      {"Int32Array joined", "const a = new Int32Array(1e5).fill(-2e9);", "a.join();"},
      {"Uint32Array joined", "const a = new Uint32Array(1e5).fill(4e9);", "a.join();"},
      {"Float32Array joined", "const a = new Float32Array(1e5).fill(1.1);", "a.join(' ');"},
      {"Float64Array joined", "const a = new Float64Array(1e5).fill(Math.PI);", "a.join();"},
      {"Float64Array as a text", "const a = new Float64Array(1e5).fill(Math.PI);", "a.toString();"},
      {"Float64Array as a local text", "const a = new Float64Array(1e5).fill(Math.PI);",
       "a.toLocaleString();"},
      {"typed array joined with a long separator", separator, "new Uint8Array(2).join(s);"},
      {"array joined with a long separator", separator, "[1, 2].join(s);"},
      {"numbers written as JSON", "const a = Array.from({length: 1e5}, (_, i) => i * 1.1);",
       "JSON.stringify(a);"},
      {"typed array written as JSON", "const a = new Float64Array(1e5).fill(Math.PI);", "JSON.stringify(a);"},
      {"numbers written as indented JSON",
       "let a = Array.from({length: 1e4}, (_, i) => i * 1.1); for (let i = 0; i < 100; i++) a = [a];",
       "JSON.stringify(a, null, 10);"},
      {"typed array's indexes as keys", "const a = new Uint8Array(1e5);", "Object.keys(a);"},
      {"array's indexes as keys", "const a = new Array(1e5).fill(0);", "Object.keys(a);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clock = std::make_shared<time::ManualClock>(time::Timestamp());
    auto control = run_control_new(1500ms, clock);
    const testing::Answer pass_deadline = [&](const SeenCall& call) -> std::optional<ScriptReply> {
      if (call.op != kCleanupOp) clock->advance(1500ms);
      return ScriptReply::value(nullptr);
    };
    const auto served =
        serve_script(std::string(c.before) + "\napp.step('begin');\n" + c.call, pass_deadline, "{}", control);
    EXPECT_FALSE(served.result) << "the call ran to its end";
    if (served.result) continue;
    EXPECT_EQ(served.result.error(), (ScriptError{"InternalError: interrupted", 3}));
    EXPECT_THAT(ops_of(served.calls), ::testing::ElementsAre("step[\"begin\"]"));
    EXPECT_EQ(control->failure()->message, "timeout: the run did not finish within 1.5s");
  }
}

// A backward search skips back to each place of the searched text's first character, in a loop of
// its own where both texts are of 8-bit characters: each finds the last place, from where it starts.
TEST(ScriptHost, BackwardSearchesFindTheLastPlace) {
  struct Case {
    const char* search;
    const char* place;
  };
  const Case cases[] = {
      {"'abcabc'.lastIndexOf('abc')", "3"},
      {"'abcabc'.lastIndexOf('abc', 2)", "0"},
      {"'abcabc'.lastIndexOf('c', -5)", "-1"},
      {"'abcabc'.lastIndexOf('a', -5)", "0"},
      {"'abc'.lastIndexOf('')", "3"},
      {"'abc'.lastIndexOf('', 1)", "1"},
      {"'abc'.lastIndexOf('abcd')", "-1"},
      {"'ababab'.lastIndexOf('aba')", "2"},
      {"'aab'.lastIndexOf('ab')", "1"},
      {"'abc'.lastIndexOf('\\u20ac')", "-1"},
      {"'\\u20acab\\u20acab'.lastIndexOf('\\u20acab')", "3"},
      {"'\\u20acab\\u20acab'.lastIndexOf('ab', 3)", "1"},
      {"('xy'.repeat(1000) + 'needle' + 'xy'.repeat(1000)).lastIndexOf('needle')", "2000"},
      {"('xy'.repeat(1000) + 'needle' + 'xy'.repeat(1000)).lastIndexOf('needle', 1999)", "-1"},
      {"('\\u20ac' + 'xy'.repeat(1000) + 'needle' + 'xy'.repeat(1000)).lastIndexOf('needle')", "2001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    const auto served = serve_script(std::string("app.step(String(") + c.search + "));", answer_null);
    ASSERT_TRUE(served.result) << served.result.error().message;
    ASSERT_EQ(served.calls.size(), 1u);
    EXPECT_EQ(served.calls[0].args, std::string("[\"") + c.place + "\"]");
  }
}

// A search, forward or back, compares only where the searched text's first two characters stand
// (its first, for a text of one): at the last places of the text, across the two widths, and where
// only the first character stands everywhere.
TEST(ScriptHost, SearchesMatchWhereTheFirstTwoCharactersStand) {
  struct Case {
    const char* search;
    const char* place;
  };
  const Case cases[] = {
      {"'aaab'.indexOf('ab')", "2"},
      {"'ab'.indexOf('b')", "1"},
      {"'aaaaab'.indexOf('aab')", "3"},
      {"('a'.repeat(1000) + 'ab').indexOf('ab')", "1000"},
      {"'a'.repeat(1000).indexOf('ab')", "-1"},
      {"'\\u20acaab'.indexOf('ab')", "2"},
      {"'aab'.indexOf('a\\u20ac')", "-1"},
      {"'a\\u20acb'.indexOf('\\u20acb')", "1"},
      {"'abab'.includes('ba')", "true"},
      {"'aaab'.split('ab').length", "2"},
      {"'aaab'.replace('ab', '-')", "aa-"},
      {"'xab'.lastIndexOf('ab')", "1"},
      {"'aab'.lastIndexOf('b')", "2"},
      {"'abaa'.lastIndexOf('ab')", "0"},
      {"('ab' + 'a'.repeat(1000)).lastIndexOf('ab')", "0"},
      {"('\\u20ac' + 'a'.repeat(1000)).lastIndexOf('ab')", "-1"},
      {"'\\u20acb\\u20aca'.lastIndexOf('\\u20acb')", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    const auto served = serve_script(std::string("app.step(String(") + c.search + "));", answer_null);
    ASSERT_TRUE(served.result) << served.result.error().message;
    ASSERT_EQ(served.calls.size(), 1u);
    EXPECT_EQ(served.calls[0].args, std::string("[\"") + c.place + "\"]");
  }
}

// The canonical order sorts each run of combining marks by class and keeps the marks of a class in
// their order, in the short runs and the long ones alike; the composition that follows sees it.
TEST(ScriptHost, NormalisationPutsCombiningMarksInCanonicalOrder) {
  struct Case {
    const char* text;
    const char* form;
    const char* code_points;
  };
  const Case cases[] = {
      {"'a\\u0301\\u0316'", "NFD", "61 316 301"},
      {"'a\\u0301\\u0316'", "NFC", "e1 316"},
      {"'a' + '\\u0301\\u0300'.repeat(3) + '\\u0316\\u0317'.repeat(3)", "NFD",
       "61 316 317 316 317 316 317 301 300 301 300 301 300"},
      {"'x' + '\\u0345\\u0334\\u05b0\\u0301'.repeat(3)", "NFD",
       "78 334 334 334 5b0 5b0 5b0 301 301 301 345 345 345"},
      {"'\\u1e09' + '\\u0316'.repeat(9)", "NFKD", "63 327 316 316 316 316 316 316 316 316 316 301"},
      {"'\\u1e09' + '\\u0316'.repeat(9)", "NFC", "1e09 316 316 316 316 316 316 316 316 316"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + c.form);
    const auto served = serve_script(std::string("app.step([...(") + c.text + ").normalize('" + c.form +
                                         "')].map((m) => m.codePointAt(0).toString(16)).join(' '));",
                                     answer_null);
    ASSERT_TRUE(served.result) << served.result.error().message;
    ASSERT_EQ(served.calls.size(), 1u);
    EXPECT_EQ(served.calls[0].args, std::string("[\"") + c.code_points + "\"]");
  }
}

TEST(ScriptHost, CancellationEndsAScriptPromptly) {
  auto control = run_control_new(1h);
  std::chrono::steady_clock::time_point cancelled_at;
  const testing::Answer cancel_after_answer = [&](const SeenCall&) -> std::optional<ScriptReply> {
    cancelled_at = std::chrono::steady_clock::now();
    control->cancel("cancelled");
    return ScriptReply::value(nullptr);
  };
  const auto served = serve_script("app.step('go'); while (true) { try { while (true) {} } catch (e) {} }",
                                   cancel_after_answer, "{}", control);
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_FALSE(served.result);
  EXPECT_EQ(served.result.error().message, "InternalError: interrupted");
  EXPECT_LT(ended - cancelled_at, kPromptly);
}

TEST(ScriptHost, AnAbandonedScriptIsInterruptedInItsCleanupPhase) {
  // In the cleanup phase cancellation is ignored and the budget may be long: only the abandonment
  // stops this script.
  auto control = run_control_new(1h);
  (void)control->take_failure();
  control->start_cleanup(std::chrono::hours(1));
  control->cancel("cancelled");
  auto [sender, receiver] = make_script_call_channel();
  std::promise<void> finished;
  auto thread = ScriptThread::start("while (true) {}", "{}", std::move(sender), control,
                                    [&finished] { finished.set_value(); });
  EXPECT_FALSE(thread.join_for(20ms).has_value());
  thread.abandon();
  EXPECT_EQ(finished.get_future().wait_for(kPromptly), std::future_status::ready);
}

// A run that threw on the script's thread (a check of the JSON library, a failed allocation) ended
// the process with std::terminate, every other run with it.
TEST(ScriptHost, AnExceptionOnTheScriptsThreadEndsItsRunAsAnError) {
  struct Case {
    std::function<Result<void, ScriptError>()> run;
    std::string message;
  };
  const Case cases[] = {
      {[]() -> Result<void, ScriptError> { throw json::CheckFailed("json.hpp:1: JSON check failed: it"); },
       "script engine: the run ended with an exception: json.hpp:1: JSON check failed: it"},
      {[]() -> Result<void, ScriptError> { throw std::bad_alloc(); },
       "script engine: the run ended with an exception: std::bad_alloc"},
      {[]() -> Result<void, ScriptError> { throw 7; },
       "script engine: the run ended with an exception of unknown type"},
  };
  for (const auto& [run, message] : cases) {
    SCOPED_TRACE(message);
    std::promise<void> finished;
    auto thread = ScriptThread::start_work_for_test([&run](const std::atomic<bool>*) { return run(); },
                                                    [&finished] { finished.set_value(); });
    finished.get_future().wait();
    const auto result = thread.join_for(kPromptly);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), (ScriptError{message, std::nullopt}));
  }
  // The process goes on: the next script runs.
  EXPECT_TRUE(serve_script("1 + 1").result);
}

}  // namespace
}  // namespace tav::runner::engine
