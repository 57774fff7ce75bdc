// Proves the engine is built and linked: a script is evaluated and its value read back. And what the
// engine keeps of a script that failed to parse: nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" {
#include <quickjs.h>
}

namespace {

TEST(QuickJs, EvaluatesAScript) {
  JSRuntime* runtime = JS_NewRuntime();
  ASSERT_NE(runtime, nullptr);
  JSContext* context = JS_NewContext(runtime);
  ASSERT_NE(context, nullptr);

  const char script[] = "const xs = [1, 2, 3].map(x => x * 2); xs.join('-') + '|' + JSON.stringify({a: 1})";
  JSValue value = JS_Eval(context, script, sizeof(script) - 1, "<test>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(value));
  const char* text = JS_ToCString(context, value);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "2-4-6|{\"a\":1}");
  JS_FreeCString(context, text);
  JS_FreeValue(context, value);

  JS_FreeContext(context);
  JS_FreeRuntime(runtime);
}

std::int64_t atom_count(JSRuntime* runtime) {
  JSMemoryUsage usage{};
  JS_ComputeMemoryUsage(runtime, &usage);
  return usage.atom_count;
}

// The parser kept a reference to an identifier's atom when the token after it failed, interrupted
// or not a token at all: each such script left an atom behind for the runtime's whole life. The
// runtime frees its atoms when it goes, so only their count tells.
TEST(QuickJs, AParseThatFailsAfterAnIdentifierKeepsNoAtom) {
  // One identifier a line: each token after the first is read right after an identifier.
  std::string identifiers;
  for (int i = 0; i < 50000; ++i) identifiers += "leak" + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string source;
    const char* error;
  };
  const Case cases[] = {
      {"interrupted", identifiers, "InternalError: interrupted"},
      {"bad token", "unended 'text", "SyntaxError: unexpected end of string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JSRuntime* runtime = JS_NewRuntime();
    ASSERT_NE(runtime, nullptr);
    // The first ask comes with the first token; the second, thousands of tokens on, stops the parse.
    int asks = 0;
    JS_SetInterruptHandler(
        runtime, [](JSRuntime*, void* opaque) { return ++*static_cast<int*>(opaque) >= 2 ? 1 : 0; }, &asks);
    JSContext* context = JS_NewContext(runtime);
    ASSERT_NE(context, nullptr);
    const std::int64_t before = atom_count(runtime);
    JSValue value = JS_Eval(context, c.source.c_str(), c.source.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
    EXPECT_TRUE(JS_IsException(value));
    JSValue error = JS_GetException(context);
    const char* text = JS_ToCString(context, error);
    EXPECT_STREQ(text, c.error);
    JS_FreeCString(context, text);
    JS_FreeValue(context, error);
    EXPECT_EQ(atom_count(runtime), before);
    JS_FreeContext(context);
    JS_FreeRuntime(runtime);
  }
}

}  // namespace
