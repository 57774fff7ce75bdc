// Proves the engine is built and linked: a script is evaluated and its value read back. What the
// engine keeps of a script that failed to parse: nothing. And what an interrupt leaves of the
// context where memory is full.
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

// Where memory was full, an interrupt could not make its error and marked the context's shared
// out-of-memory error, thrown in its place, uncatchable: the script ended as out of memory, and from
// then on no out-of-memory error of that context could be caught, not even by cleanup code.
TEST(QuickJs, AnInterruptWithTheMemoryFullEndsAsInterruptedAndLeavesOutOfMemoryCatchable) {
  JSRuntime* runtime = JS_NewRuntime();
  ASSERT_NE(runtime, nullptr);
  JS_SetMemoryLimit(runtime, 8 << 20);
  // The deadline passes when the script says so, once it has filled the memory.
  bool passed = false;
  JS_SetInterruptHandler(
      runtime, [](JSRuntime*, void* opaque) { return *static_cast<bool*>(opaque) ? 1 : 0; }, &passed);
  JSContext* context = JS_NewContext(runtime);
  ASSERT_NE(context, nullptr);
  JS_SetContextOpaque(context, &passed);
  JSValue global = JS_GetGlobalObject(context);
  JS_SetPropertyStr(context, global, "passDeadline",
                    JS_NewCFunction(
                        context,
                        [](JSContext* ctx, JSValueConst, int, JSValueConst*) {
                          *static_cast<bool*>(JS_GetContextOpaque(ctx)) = true;
                          return JS_NewBool(ctx, 1);
                        },
                        "passDeadline", 0));
  JS_FreeValue(context, global);

  // Pieces ever smaller, kept, until not even a short text fits: no error object fits either.
  const char fill[] =
      "var keep = null, slots = new Array(4096).fill(null);\n"
      "for (let n = 1 << 20; n >= 1; n >>= 1) {\n"
      "  try { for (;;) keep = {next: keep, text: 'x'.repeat(n)}; } catch (e) {}\n"
      "}\n"
      "for (let i = 0; i < slots.length; i++) { try { slots[i] = 'y'.repeat(2); } catch (e) {} }\n"
      "passDeadline();\n"
      "for (;;) {}\n";
  JSValue value = JS_Eval(context, fill, sizeof(fill) - 1, "<test>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_TRUE(JS_IsException(value));
  // Room to read the error and to run what follows.
  JS_SetMemoryLimit(runtime, 16 << 20);
  JSValue error = JS_GetException(context);
  const char* text = JS_ToCString(context, error);
  EXPECT_STREQ(text, "InternalError: interrupted");
  JS_FreeCString(context, text);
  JS_FreeValue(context, error);

  passed = false;
  const char after[] =
      "keep = slots = null;\n"
      "let caught = 'nothing caught';\n"
      "try { const t = []; for (;;) t.push('z'.repeat(1 << 16)); } catch (e) { caught = String(e); }\n"
      "caught";
  value = JS_Eval(context, after, sizeof(after) - 1, "<test>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(value)) << "the out-of-memory error could not be caught";
  text = JS_ToCString(context, value);
  EXPECT_STREQ(text, "InternalError: out of memory");
  JS_FreeCString(context, text);
  JS_FreeValue(context, value);

  JS_FreeContext(context);
  JS_FreeRuntime(runtime);
}

}  // namespace
