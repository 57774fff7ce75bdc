// What the script check says of a value the engine threw: the text a run gives for the same value
// (engine::report_uncaught), with no exception left pending in the engine.
#include "runner/check/internal/compile_pass.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tav::runner::check::internal {
namespace {

struct CheckRuntimeDeleter {
  void operator()(JSRuntime* runtime) const { JS_FreeRuntime(runtime); }
};
struct CheckContextDeleter {
  void operator()(JSContext* context) const { JS_FreeContext(context); }
};

TEST(CompilePass, WordsAThrownValueAsARunDoes) {
  struct Case {
    const char* script;
    std::string text;
    std::optional<std::uint32_t> line;
    // What an optimising build may say instead (see ScriptHost.LimitsEndHostileScripts).
    std::optional<std::string> or_text = std::nullopt;
  };
  const Case cases[] = {
      {"throw 42", "uncaught int", std::nullopt},
      {"throw undefined", "uncaught undefined", std::nullopt},
      {"throw [1]", "uncaught array", std::nullopt},
      {"throw () => 1", "uncaught function", std::nullopt},
      {"throw {}", "uncaught object", std::nullopt},
      // The check once called these "object".
      {"throw Promise.resolve(1)", "uncaught promise", std::nullopt},
      {"throw new Proxy({}, {})", "uncaught proxy", std::nullopt},
      // Asking whether these are arrays fails with an exception of the engine's own.
      {"const r = Proxy.revocable([], {}); r.revoke(); throw r.proxy", "uncaught proxy", std::nullopt},
      // Asking runs out of stack, unless the build made the engine's walk down the chain a loop, which
      // reaches the array at its end.
      {"let p = []; for (let i = 0; i < 100000; i++) p = new Proxy(p, {}); throw p", "uncaught proxy",
       std::nullopt, "uncaught array"},
      {"throw 'boom'", "boom", std::nullopt},
      {"\nthrow new TypeError('bad')", "TypeError: bad", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::unique_ptr<JSRuntime, CheckRuntimeDeleter> runtime(JS_NewRuntime());
    const std::unique_ptr<JSContext, CheckContextDeleter> context(JS_NewContext(runtime.get()));
    const std::string script = c.script;
    const JSValue result =
        JS_Eval(context.get(), script.c_str(), script.size(), "test.js", JS_EVAL_TYPE_GLOBAL);
    ASSERT_TRUE(JS_IsException(result));
    const JSValue thrown = JS_GetException(context.get());
    const CompileProblem problem = thrown_problem(context.get(), thrown);
    EXPECT_TRUE(problem.text == c.text || problem.text == c.or_text) << problem.text;
    EXPECT_EQ(problem.line, c.line);
    const JSValue pending = JS_GetException(context.get());
    EXPECT_TRUE(JS_IsNull(pending)) << "an exception was left pending";
    JS_FreeValue(context.get(), pending);
    JS_FreeValue(context.get(), thrown);
  }
}

}  // namespace
}  // namespace tav::runner::check::internal
