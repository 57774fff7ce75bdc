// Proves the engine is built and linked: a script is evaluated and its value read back. What the
// engine keeps of a script that failed to parse: nothing. And what an interrupt leaves of the
// context where memory is full.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

  // The memory stays full: what the script throws next is the shared error again, which it must
  // be able to catch. (With the memory freed, a new error of its own would fit, caught either way.)
  passed = false;
  const char after[] =
      "(function () { try { 'z'.repeat(1 << 20); return 'nothing caught'; } catch (e) { return e; } })";
  JSValue attempt = JS_Eval(context, after, sizeof(after) - 1, "<test>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(attempt));
  global = JS_GetGlobalObject(context);
  JS_SetMemoryLimit(runtime, 8 << 20);
  value = JS_Call(context, attempt, global, 0, nullptr);
  JS_SetMemoryLimit(runtime, 16 << 20);
  JS_FreeValue(context, global);
  JS_FreeValue(context, attempt);
  ASSERT_FALSE(JS_IsException(value)) << "the out-of-memory error could not be caught";
  text = JS_ToCString(context, value);
  EXPECT_STREQ(text, "InternalError: out of memory");
  JS_FreeCString(context, text);
  JS_FreeValue(context, value);

  JS_FreeContext(context);
  JS_FreeRuntime(runtime);
}

// The compiler read back the opcode and the atoms it had just written to a bytecode buffer whose
// write had failed for lack of memory: where the memory limit fell inside a compilation, the
// process read past that buffer and died. Each source is compiled by an indirect eval inside
// try/catch at every point of a sweep of free memory: the memory is filled, a few small objects are
// freed, and the compilation either runs or throws an out-of-memory error that the script catches.
TEST(QuickJs, ACompilationThatRunsOutOfMemoryThrowsACatchableError) {
  const char* const sources[] = {
      "1 + 2",
      "var v = 1; let w = v + 2; w * v",
      "(function add(a, b = 2, ...rest) { return a + b + rest.length; })(1)",
      "(function () { 'use strict'; return typeof this; })()",
      "const f = (x) => x?.y ?? [x, ...[1, 2]]; f({y: 1}).toString()",
      "class A extends Object { #x = 1; static s = 2; get x() { return this.#x; } m() { return super.m; } }",
      "const t = `a${1}b${'c' + 2}d`; String.raw`x${t}y`",
      "const {a, b: [c, d = 4] = [1], ...r} = {a: 1, e: 3}; [a, c, d, r.e]",
      "label: for (const x of [1, 2]) { for (let y in {p: 1}) { if (x) continue label; break; } }",
      "function* g() { yield* [1, 2]; } async function h() { await null; return [...g()]; } h()",
      "let o = {p: 1, 'q': 2, [3]: 4, m() {}, get z() { return 1; }, set z(v) {}}; o.p += o.q; o",
      "switch (typeof 1) { case 'number': var s = /a(b)+c/g.exec('abbc'); break; default: s = null; }",
      "try { throw new Error('x'); } catch ({message}) { message } finally { delete globalThis.nothing; }",
      "var x = 0; x ||= 1; x &&= 2; x \?\?= 3; x **= 2; new.target; typeof undeclared; void 0, x",
  };
  JSRuntime* runtime = JS_NewRuntime();
  ASSERT_NE(runtime, nullptr);
  JSContext* context = JS_NewContext(runtime);
  ASSERT_NE(context, nullptr);
  // Compiled before the memory is filled: only the eval inside it compiles with the memory full.
  const char attempt_text[] =
      "(function (source) { try { (0, eval)(source); return null; } catch (e) { return e; } })";
  JSValue attempt = JS_Eval(context, attempt_text, sizeof(attempt_text) - 1, "<test>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(attempt));
  JSValue global = JS_GetGlobalObject(context);
  std::vector<JSValue> texts;
  // Each the body of a function that the eval compiles and does not call: what is swept is the
  // compilation, not what the source does once it runs.
  for (const char* source : sources) {
    texts.push_back(JS_NewString(context, ("(function () {\n" + std::string(source) + "\n})").c_str()));
  }
  // The limit is set a little above what the runtime holds, and that is filled with short texts
  // until not even one fits, then with the crumbs: what a compilation finds free is what the
  // short texts freed after it leave, 33 bytes each under the sanitizers (48 with glibc's malloc).
  std::vector<JSValue> fill;
  std::vector<JSValue> small;
  const auto fill_with_texts = [&](std::vector<JSValue>& into, std::size_t from, std::size_t to) {
    for (std::size_t n = from; n >= to; n >>= 1) {
      const std::string piece(n, 'x');
      for (;;) {
        JSValue value = JS_NewStringLen(context, piece.data(), piece.size());
        if (JS_IsException(value)) break;
        into.push_back(value);
      }
      JS_FreeValue(context, JS_GetException(context));
    }
  };
  const auto fill_memory = [&] {
    JSMemoryUsage usage{};
    JS_ComputeMemoryUsage(runtime, &usage);
    JS_SetMemoryLimit(runtime, static_cast<std::size_t>(usage.malloc_size) + (32 << 10));
    fill_with_texts(small, 8, 8);
    fill_with_texts(fill, 4, 1);
  };
  const auto free_memory = [&] {
    for (JSValue value : fill) JS_FreeValue(context, value);
    for (JSValue value : small) JS_FreeValue(context, value);
    fill.clear();
    small.clear();
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    int compiled = 0;
    int out_of_memory = 0;
    for (std::size_t freed = 0; freed <= 400; ++freed) {
      SCOPED_TRACE(std::string(sources[i]) + ", " + std::to_string(freed) + " texts freed");
      fill_memory();
      ASSERT_GE(small.size(), freed);
      for (std::size_t k = 0; k < freed; ++k) {
        JS_FreeValue(context, small.back());
        small.pop_back();
      }
      JSValue outcome = JS_Call(context, attempt, global, 1, &texts[i]);
      free_memory();
      JS_SetMemoryLimit(runtime, static_cast<std::size_t>(-1));
      ASSERT_FALSE(JS_IsException(outcome)) << "the error could not be caught";
      if (JS_IsNull(outcome)) {
        ++compiled;
        continue;
      }
      const char* text = JS_ToCString(context, outcome);
      EXPECT_STREQ(text, "InternalError: out of memory");
      JS_FreeCString(context, text);
      JS_FreeValue(context, outcome);
      ++out_of_memory;
    }
    // The sweep reached both ends: memory too short for the source, and enough.
    EXPECT_GT(out_of_memory, 0) << sources[i];
    EXPECT_GT(compiled, 0) << sources[i];
  }
  for (JSValue text : texts) JS_FreeValue(context, text);
  JS_FreeValue(context, attempt);
  JS_FreeValue(context, global);
  JS_FreeContext(context);
  JS_FreeRuntime(runtime);
}

// Keys of one hash (doubles whose two halves are the same) make one hash chain as long as the Set or
// the Map: each add, which looks the key up first, and each lookup probed it whole between two
// polls, so that 10^5 of them ran a second past the deadline. Here the deadline passes at one ask of
// the interrupt handler and the next ask ends the script; the keys it took by then tell where the
// interrupt met it. Counted by calls and steps alone, the thousands of polls between two asks took
// thousands of keys.
TEST(QuickJs, ProbesOfALongHashChainBringTheNextInterruptNearer) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"Set made of the keys",
       "armDeadline();\n"
       "new Set({[Symbol.iterator]() {\n"
       "  let i = 0;\n"
       "  return {next() { taken++; return i < keys.length ? {value: keys[i++]} : {done: true}; }};\n"
       "}});\n"},
      {"Map asked for each key",
       "const map = new Map(keys.map((k) => [k, 1]));\n"
       "armDeadline(); for (let i = keys.length; i-- > 0;) { taken++; map.has(keys[i]); }\n"},
  };
  const char before[] =
      "const u = new Uint32Array(2), f = new Float64Array(u.buffer);\n"
      "var keys = Array.from({length: 5000}, (_, i) => { u[0] = u[1] = 0x40000000 + i; return f[0]; });\n"
      "var taken = 0;\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JSRuntime* runtime = JS_NewRuntime();
    ASSERT_NE(runtime, nullptr);
    struct Deadline {
      bool armed = false;
      bool passed = false;
    } deadline;
    JS_SetInterruptHandler(
        runtime,
        [](JSRuntime*, void* opaque) {
          auto& d = *static_cast<Deadline*>(opaque);
          if (!d.armed) return 0;
          if (!d.passed) {
            d.passed = true;
            return 0;
          }
          return 1;
        },
        &deadline);
    JSContext* context = JS_NewContext(runtime);
    ASSERT_NE(context, nullptr);
    JS_SetContextOpaque(context, &deadline);
    JSValue global = JS_GetGlobalObject(context);
    JS_SetPropertyStr(context, global, "armDeadline",
                      JS_NewCFunction(
                          context,
                          [](JSContext* ctx, JSValueConst, int, JSValueConst*) {
                            static_cast<Deadline*>(JS_GetContextOpaque(ctx))->armed = true;
                            return JS_NewBool(ctx, 1);
                          },
                          "armDeadline", 0));
    JSValue value = JS_Eval(context, before, sizeof(before) - 1, "<test>", JS_EVAL_TYPE_GLOBAL);
    ASSERT_FALSE(JS_IsException(value));
    JS_FreeValue(context, value);
    value = JS_Eval(context, c.script, std::strlen(c.script), "<test>", JS_EVAL_TYPE_GLOBAL);
    EXPECT_TRUE(JS_IsException(value)) << "the script ran to its end";
    JS_FreeValue(context, value);
    JSValue error = JS_GetException(context);
    const char* text = JS_ToCString(context, error);
    EXPECT_STREQ(text, "InternalError: interrupted");
    JS_FreeCString(context, text);
    JS_FreeValue(context, error);
    JSValue taken = JS_GetPropertyStr(context, global, "taken");
    std::int32_t count = -1;
    JS_ToInt32(context, &count, taken);
    EXPECT_LT(count, 1000) << "keys taken before the interrupt";
    JS_FreeValue(context, taken);
    JS_FreeValue(context, global);
    JS_FreeContext(context);
    JS_FreeRuntime(runtime);
  }
}

// The searches skip, forward and back, to each place of the searched text's first character, in a
// loop of their own for each width of the two texts. Each finds what a naive search, one place after
// the other, finds, over random texts (seeded) of 8-bit characters, of 16-bit ones and of surrogates
// (pairs and lone halves), short and long, for searched texts taken from the text or made apart, from
// every kind of start.
TEST(QuickJs, SearchesFindWhatANaiveSearchFinds) {
  JSRuntime* runtime = JS_NewRuntime();
  ASSERT_NE(runtime, nullptr);
  JSContext* context = JS_NewContext(runtime);
  ASSERT_NE(context, nullptr);
  const char check[] = R"(
let seed = 0x9e3779b9;
const random = (n) => {
  seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
  return seed % n;
};
const alphabets = [['a', 'b', 'c'], ['a', 'b', '\u20ac', '\u00e9'], ['a', '\ud83d', '\ude00', '\ud83d\ude00']];
const make = (alphabet, length) => {
  let text = '';
  while (text.length < length) text += alphabet[random(alphabet.length)];
  return text;
};
const at = (h, n, i) => {
  for (let k = 0; k < n.length; k++) if (h.charCodeAt(i + k) !== n.charCodeAt(k)) return false;
  return true;
};
const integer = (x) => { const n = Number(x); return Number.isNaN(n) ? 0 : Math.trunc(n); };
const indexOf = (h, n, from) => {
  for (let i = Math.min(Math.max(integer(from), 0), h.length); i + n.length <= h.length; i++) if (at(h, n, i)) return i;
  return -1;
};
const lastIndexOf = (h, n, from) => {
  const position = Number.isNaN(Number(from)) ? Infinity : integer(from);
  for (let i = Math.min(Math.max(position, 0), h.length - n.length); i >= 0; i--) if (at(h, n, i)) return i;
  return -1;
};
const froms = [undefined, -1, 0, 1, 3, 7, 100, NaN, Infinity, -Infinity];
let checked = 0, wrong = '';
for (let t = 0; t < 30000 && !wrong; t++) {
  const alphabet = alphabets[t % 3];
  const text = make(alphabet, t % 200 === 0 ? 300 + random(200) : random(20));
  let needle;
  if (random(2) && text.length) {
    const start = random(text.length);
    needle = text.slice(start, start + random(5));
  } else {
    needle = make(alphabets[random(3)], random(4));
  }
  if (t % 100 === 50) needle += alphabet[0];
  const from = froms[random(froms.length)];
  const cases = [
    ['indexOf', text.indexOf(needle, from), indexOf(text, needle, from)],
    ['lastIndexOf', text.lastIndexOf(needle, from), lastIndexOf(text, needle, from)],
    ['includes', text.includes(needle, from), indexOf(text, needle, from) >= 0],
  ];
  for (const [search, found, naive] of cases) {
    if (found !== naive) {
      wrong = search + ' of ' + JSON.stringify(needle) + ' in ' + JSON.stringify(text) + ' from ' + from +
              ': ' + found + ', not ' + naive;
    }
  }
  checked++;
}
wrong || 'checked ' + checked
)";
  JSValue value = JS_Eval(context, check, sizeof(check) - 1, "<test>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(value));
  const char* text = JS_ToCString(context, value);
  EXPECT_STREQ(text, "checked 30000");
  JS_FreeCString(context, text);
  JS_FreeValue(context, value);
  JS_FreeContext(context);
  JS_FreeRuntime(runtime);
}

}  // namespace
