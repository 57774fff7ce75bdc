/*
 * Runs small scripts through serve_script and compares the calls that reach the serving side with
 * expected op names and compact JSON arguments. An answer function can supply the replies, so the
 * tests also see what a reply becomes inside the script: a returned value or a thrown Error. Two
 * tests use the native-call fault seam, whose state lies outside any one script and has to be put
 * back before the test ends. The surrogate repair is also called directly, on plain JSON text.
 */
#include "runner/engine/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <new>

#include "runner/engine/internal/js_text.h"
#include "serving_loop.h"
#include "testing/eventually.h"

namespace tav::runner::engine {
namespace {

using ::testing::ElementsAre;
using testing::SeenCall;
using testing::serve_script;

// "op" followed by the compact JSON of its arguments, for each call.
std::vector<std::string> calls_of(const std::string& script) {
  const auto served = serve_script(script);
  // EXPECT, because ASSERT returns without a value and so does not compile in a function that
  // returns one. After a failed script the calls recorded so far are still compared.
  EXPECT_TRUE(served.result) << (served.result ? "" : served.result.error().message);
  std::vector<std::string> calls;
  // The arguments are already a JSON array, so app.step(1) becomes step["1"] and a call without
  // arguments ends in [].
  for (const auto& call : served.calls) calls.push_back(call.op + call.args);
  return calls;
}

// The rows fix how each member converts what it is given. A truthy app.assert sends nothing, while
// softAssert sends its condition as a boolean either way. Text parameters are stringified, so 42
// arrives as "42". A number that cannot be read, such as the 'x' of clickAt, arrives as null, and
// a regular expression as {}. A value that JSON cannot write, such as an object that holds itself,
// is printed by its string form.
TEST(ScriptBridge, SendsEachMemberWithItsConvertedArguments) {
  struct Case {
    const char* script;
    // The calls in the order they are sent. The row with app.secret expects two: the secret call
    // itself, then a fill that carries only the secret's name.
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"app.assert(true, 'fine')", {}},
      {"app.assert(0)", {"assert[null]"}},
      {"app.assert(false, 42)", {"assert[\"42\"]"}},
      {"app.softAssert(1)", {"softAssert[true,null]"}},
      {"app.softAssert('', 'm')", {"softAssert[false,\"m\"]"}},
      {"app.fill('#user', app.secret('login'))",
       {"secret[\"login\"]", R"(fill["#user",{"secret":"login"}])"}},
      {"app.fill('#user')", {"fill[\"#user\",\"\"]"}},
      {"app.fill('#n', 5)", {"fill[\"#n\",\"5\"]"}},
      {"app.fill('#n', { secret: 'pin', other: 1 })", {R"(fill["#n",{"secret":"pin"}])"}},
      {"app.typeText(null)", {"typeText[\"\",null]"}},
      {"print('a', 1, { b: 2 }, undefined)", {R"(print["a 1 {\"b\":2} undefined"])"}},
      {"const c = {}; c.self = c; console.log(c, Symbol('s'))", {R"x(print["[object Object] Symbol(s)"])x"}},
      {"print()", {"print[\"\"]"}},
      {"app.clickAt('10', 'x')", {"clickAt[10,null]"}},
      {"app.wait()", {"wait[null]"}},
      {"app.step(1)", {"step[\"1\"]"}},
      {"app.step()", {"step[\"undefined\"]"}},
      {"app.press('Enter')", {"press[\"Enter\"]"}},
      {"app.navigate('/next')", {"navigate[\"/next\"]"}},
      {"app.find()", {"find[null]"}},
      {"app.click('#go', { force: true })", {R"(click["#go",{"force":true}])"}},
      {"app.expectText('#a', undefined)", {"expectText[\"#a\",null,null]"}},
      {"app.expectUrl(/x/)", {"expectUrl[{},null]"}},
      {"app.screenshot()", {"screenshot[null]"}},
      {"app.screenshot(7)", {"screenshot[\"7\"]"}},
      {"app.snapshot(); app.cookies(); app.closePage()", {"snapshot[]", "cookies[]", "closePage[]"}},
      {"app.request('GET', 'https://x.example/')", {R"(request["GET","https://x.example/",null])"}},
      {"app.request()", {"request[null,null,null]"}},
      {"app.upload('#f', ['a.txt'])", {R"(upload["#f",["a.txt"]])"}},
      {"app.drag('#a', '#b'); app.hover('#a'); app.clear('#a')",
       {"drag[\"#a\",\"#b\"]", "hover[\"#a\"]", "clear[\"#a\"]"}},
      // Lone surrogates cross lossily, as U+FFFD, and never fail the call.
      {"app.step('a\\ud800b')",
       {"step[\"a\xEF\xBF\xBD"
        "b\"]"}},
      {"print('\\udc00')", {"print[\"\xEF\xBF\xBD\"]"}},
      {"app.step('\\ud83d\\ude00')", {"step[\"\xF0\x9F\x98\x80\"]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(calls_of(c.script), c.calls);
  }
}

TEST(ScriptBridge, CallsCarryTheScriptLine) {
  const auto served = serve_script("\n\nfunction go() {\n  app.step('x');\n}\ngo();\napp.step('y')");
  // ASSERT, since the lines below index both calls.
  ASSERT_EQ(served.calls.size(), 2u);
  EXPECT_EQ(served.calls[0].line, 4u);
  EXPECT_EQ(served.calls[1].line, 7u);
}

TEST(ScriptBridge, ReturnsAnswersAndThrowsErrors) {
  // Chooses the reply by op. The null at the end also answers app.wait, which the script must see
  // as undefined, whereas the null for find stays null.
  const testing::Answer answer = [](const SeenCall& call) -> std::optional<ScriptReply> {
    if (call.op == "find") return ScriptReply::value(nullptr);
    if (call.op == "readText") return ScriptReply::value("Welcome");
    if (call.op == "click") return ScriptReply::error("#go did not become visible within 10.0s");
    if (call.op == "request")
      return ScriptReply::value(json::Value{{"status", 200}, {"text", R"({"a":[1,2]})"}});
    return ScriptReply::value(nullptr);
  };
  const auto served = serve_script(R"(
    const found = app.find('#x');
    const text = app.readText('#title');
    let caught = '';
    try { app.click('#go'); } catch (e) { caught = e.constructor.name + ': ' + e.message; }
    const answer = app.request('GET', 'https://x.example/');
    print(found === null, text, caught, answer.status, answer.json().a[1], app.wait(1) === undefined);
  )",
                                   answer);
  ASSERT_TRUE(served.result) << served.result.error().message;
  // print joins its values with spaces into one string. The 2 is a[1] of the reply's text,
  // {"a":[1,2]}, which answer.json() parses in the script.
  EXPECT_EQ(served.calls.back().args,
            R"(["true Welcome Error: #go did not become visible within 10.0s 200 2 true"])");
}

// No test reached the guard that keeps an exception of a call (a failed allocation) from crossing
// the engine's C frames: such a call throws an InternalError in the script, which may catch it.
TEST(ScriptBridge, ACallThatThrowsIsAnInternalErrorOfTheScript) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    const char* caught;
  };
  const Case cases[] = {
      {"a standard exception", [] { throw std::bad_alloc(); },
       "InternalError: script engine: the call ended with an exception: std::bad_alloc"},
      {"an exception of another type", [] { throw 42; },
       "InternalError: script engine: the call ended with an exception of unknown type"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    // Only the first call throws: the script's print that reports the error goes through.
    auto thrown = std::make_shared<std::atomic<bool>>(false);
    // The flag is held through a shared pointer because an atomic cannot be copied into the
    // lambda, and copies of the lambda must share one flag. exchange returns the old value, so the
    // fault runs only for the call that finds it false.
    set_native_call_fault_for_test([thrown, fault = one.fault] {
      if (!thrown->exchange(true)) fault();
    });
    const auto served = serve_script(R"(
      let caught = '';
      try { app.step('x'); } catch (e) { caught = e.constructor.name + ': ' + e.message; }
      print(caught);
    )");
    // Cleared before the assertions, which return from the test when they fail and would leave the
    // fault set for later tests.
    set_native_call_fault_for_test(nullptr);
    ASSERT_TRUE(served.result) << served.result.error().message;
    // The step that threw never reached the serving side, so the print is the only call.
    ASSERT_EQ(served.calls.size(), 1u);
    EXPECT_EQ(served.calls[0].op, "print");
    EXPECT_EQ(served.calls[0].args, json::write_compact(json::Value::array({one.caught})));
  }
}

// Every native call of every script took the test seam's lock and copied its function: a call
// reads the lock only while a test has set a fault, and never waits for it otherwise.
TEST(ScriptBridge, NativeCallsWithoutAFaultDoNotWaitForTheSeamsLock) {
  // The lock is taken before the script starts, so that its calls run while the lock is held.
  auto held = hold_native_call_fault_for_test();
  // On a thread of its own, so that this one stays free to time the script and to release the lock
  // if a call does wait for it.
  auto serving = std::async(std::launch::async, [] { return serve_script("app.step('a');\napp.step('b')"); });
  const bool ended = serving.wait_for(::tav::testing::kHangBound) == std::future_status::ready;
  // Released before get(): a script stuck on the lock could not end otherwise, and the test would
  // hang instead of failing.
  held.unlock();
  EXPECT_TRUE(ended) << "a native call waited for the seam's lock";
  const auto served = serving.get();
  EXPECT_TRUE(served.result);
  EXPECT_EQ(served.calls.size(), 2u);
}

TEST(ScriptBridge, GlobalsAreFixedAndTheBootstrapIsGone) {
  // The assignments must be ignored without an error, because a throw would end the script before
  // its print.
  const auto served = serve_script(R"(
    app = 1; print = 2; params = 3; console = 4;
    params.user.name = 'eve';
    print(JSON.stringify(Object.keys(app)), Object.keys(app).length, Object.isFrozen(app),
          Object.isFrozen(params.user), params.user.name, typeof __tav, typeof __tav_reg, typeof __tav_params,
          typeof __tav_settle,
          Object.keys(console).join(), Object.isFrozen(app.secret('s')));
  )",
                                   testing::answer_null, R"({"user":{"name":"ada"}})");
  ASSERT_TRUE(served.result) << served.result.error().message;
  // The names in the order of Object.keys(app). Their quotes are escaped because the list is text
  // within the JSON string that print sends. A member added to app changes both this list and the
  // count 37 below.
  const std::string members =
      R"([\"step\",\"find\",\"waitFor\",\"click\",\"fill\",\"clear\",\"press\",\"typeText\",\"readText\",)"
      R"(\"readTable\",\"drag\",\"clickAt\",\"assert\",\"softAssert\",\"expectText\",\"expectVisible\",)"
      R"(\"expectHidden\",\"expectValue\",\"expectUrl\",\"expectTable\",\"expectImage\",\"snapshot\",)"
      R"(\"cookies\",\"closePage\",\"answerDialogs\",\"upload\",\"dismissWindows\",\"hover\",\"select\",)"
      R"(\"check\",\"scroll\",\"screenshot\",\"wait\",\"navigate\",\"request\",\"secret\",\"cleanup\"])";
  // The four undefined are the typeof results for the __tav names, and log is the only key of
  // console.
  EXPECT_EQ(served.calls.back().args,
            "[\"" + members + " 37 true true ada undefined undefined undefined undefined log true\"]");
}

TEST(ScriptBridge, ReplacedBuiltInsDoNotChangeWhatCrosses) {
  // The script swaps the built-ins before its call. If the bridge looked up JSON.stringify at the
  // time of the call, the arguments would arrive as ["forged"].
  EXPECT_EQ(calls_of("JSON.stringify = () => '[\"forged\"]'; Object.freeze = (x) => x; app.step('real')"),
            std::vector<std::string>{"step[\"real\"]"});
}

TEST(ScriptBridge, RepairsOnlyLoneSurrogateEscapes) {
  struct Case {
    std::string_view json;
    std::string_view repaired;
  };
  const Case cases[] = {
      {R"(["\ud800"])", R"(["\ufffd"])"},
      {R"(["\udc00\ud800x"])", R"(["\ufffd\ufffdx"])"},
      {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
      {R"(["\\ud800"])", R"(["\\ud800"])"},
      {R"(["\"\ud800", "\u0041"])", R"(["\"\ufffd", "\u0041"])"},
      {R"(["\ud8"])", R"(["\ud8"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(internal::replace_lone_surrogate_escapes(c.json), c.repaired);
  }
}

}  // namespace
}  // namespace tav::runner::engine
