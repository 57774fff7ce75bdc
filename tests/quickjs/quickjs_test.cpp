// Proves the engine is built and linked: a script is evaluated and its value read back.
#include <gtest/gtest.h>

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

}  // namespace
