// Random, truncated and mutated scripts, and scripts built to be deep or long: every one must give a
// scan or errors and a bundle or errors, never a crash, a stack overflow or a run-away loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "module_documents.h"
#include "module_test_support.h"
#include "spec/js_module/bundler.h"
#include "spec/js_module/scanner.h"

namespace tav::spec::js_module {
namespace {

using ::testing::ElementsAre;

// Both random tests start a fresh engine from this seed, so a failing round comes back on the next
// run with the same standard library. Changing the seed, or the number or order of draws, changes
// the inputs that follow.
constexpr unsigned kSeed = 20240611;

// Valid TestModule scripts, each importable as "m", that the truncations and mutations start from.
const char* const kModules[] = {
    "import { b, ns } from 'n';\nexport const a = b + 1;\nexport default function d() { return ns; }\n",
    "export const { a, b: [c, , d = 1], ...e } = obj, f = g\n(h), i = 1;\nexport { a as x, c as z };\n",
    ("const r = /[/]\\//g.test(s) / 2;\nexport let t = `a${ { b: `${c}` } }d`;\n// import x from 'x'\n"
     "export * as all from 'n';\nexport * from 'n';\n"),
    "/* export { no } */ export default class {}\nexport { q } from 'n';\nconst s = 'it\\'s \\\n';\n",
};
// The modules above take b, ns and q from 'n', so ValidModulesBundle depends on these exports. Add
// a name here when a new module imports one.
const char* const kDependency = "export const b = 1, q = 2, ns = 3;";

// A scan of `text` as a test script and as a TestModule script, and bundles with `text` as the test
// script and as an imported module. Each gives a value or at least one printable error.
void exercise(const std::string& text) {
  // An ASSERT that fails here leaves only this function, so the calling loop goes on with its next
  // input. The same text is scanned under both settings because an export is an error under false
  // and a parsed statement under true.
  for (const bool exports_allowed : {false, true}) {
    const auto scan = scan_module(text, ScriptOrigin{"m", "m.toml"}, exports_allowed);
    if (!scan) {
      ASSERT_FALSE(scan.error().empty());
      for (const ModuleError& error : scan.error()) ASSERT_FALSE(fmt_module_error(error).empty());
    }
  }
  // The text is stored as "m" even when it also runs as the test script, so a mutated text that
  // imports 'm' reaches a module with its own content. "n" is there so that imports from 'n' can
  // resolve.
  ModuleDocuments documents;
  documents.add_module("m", "m.toml", text);
  documents.add_module("n", "n.toml", kDependency);
  for (const spec::Test& test : {test_of(text), test_of("import * as all from 'm';\nall;", {"n"})}) {
    (void)test_needs_modules(test);
    // Either outcome is accepted, since most mutated texts aren't valid; the check is that the
    // call returns and that a failure isn't empty.
    const auto bundle = bundle_test_script(documents.find(), test);
    if (!bundle) {
      ASSERT_FALSE(bundle.error().empty());
    }
  }
}

TEST(BundlerRobustness, ValidModulesBundle) {
  for (const char* module : kModules) {
    SCOPED_TRACE(module);
    ModuleDocuments documents;
    documents.add_module("m", "m.toml", module);
    documents.add_module("n", "n.toml", kDependency);
    const auto bundle = bundle_test_script(documents.find(), test_of("import * as all from 'm';"));
    // The streamed part is evaluated only when the expectation fails, so error() isn't called on a
    // bundle that succeeded.
    EXPECT_TRUE(bundle) << ::testing::PrintToString(error_texts(bundle.error()));
  }
}

TEST(BundlerRobustness, EveryTruncationOfValidModules) {
  for (const std::string module : kModules) {
    // The bound is inclusive: size 0 tries the empty script and the last round the whole module.
    // The cuts in between fall inside strings, comments, templates, regular expressions and
    // patterns.
    for (std::size_t size = 0; size <= module.size(); ++size) {
      SCOPED_TRACE(module.substr(0, size));
      exercise(module.substr(0, size));
    }
  }
}

TEST(BundlerRobustness, RandomMutationsOfValidModules) {
  std::mt19937 random(kSeed);
  // Draws from 0 to bound - 1. The bound must be at least 1, because 0 - 1 wraps to the largest
  // size_t and the result would no longer be a usable index.
  const auto below = [&](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
  };
  // Characters that open, close or separate things in a script, plus two bytes that aren't valid
  // UTF-8 in this order. About half the edits draw from here, the others from all 256 byte values.
  const std::string bytes = "{}()[];,'\"`$/*\\\n.?:=\xff\xc3";
  for (int round = 0; round < 2000; ++round) {
    std::string text = kModules[below(std::size(kModules))];
    for (std::size_t edits = 1 + below(4); edits > 0; --edits) {
      // The position may equal text.size(). An insert there appends, while erase and overwrite
      // have no byte to act on and are skipped by their own checks, so such a round can make fewer
      // changes than edits.
      const std::size_t at = below(text.size() + 1);
      const char byte = below(2) ? bytes[below(bytes.size())] : static_cast<char>(below(256));
      switch (below(3)) {
        case 0:
          text.insert(at, 1, byte);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = byte;
      }
    }
    SCOPED_TRACE(text);
    exercise(text);
  }
}

TEST(BundlerRobustness, RandomTokenSoupAndBytes) {
  static const char* const kPieces[] = {
      "import", "export", "from", "as",   "default", "const",    "let",   "var", "function", "class",
      "async",  "*",      "{",    "}",    "(",       ")",        "[",     "]",   ",",        ";",
      ":",      "=",      "...",  "?.",   ".",       "/",        "/*",    "*/",  "//",       "'",
      "\"",     "`",      "${",   "\\",   "\n",      " ",        "'m'",   "'n'", "x",        "y",
      "1",      "+",      "?",    "\r\n", "\xff",    "\xc3\xa9", "return"};
  std::mt19937 random(kSeed);
  const auto below = [&](std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Up to 39 pieces are joined with nothing between them, so "import" followed by "x" becomes
    // the one word importx, and a separate keyword needs a space, line break or punctuation piece
    // next to it.
    for (std::size_t pieces = below(40); pieces > 0; --pieces) text += kPieces[below(std::size(kPieces))];
    SCOPED_TRACE(text);
    exercise(text);
  }
  for (int round = 0; round < 1000; ++round) {
    std::string text(below(129), '\0');
    for (char& byte : text) byte = static_cast<char>(below(256));
    exercise(text);
  }
}

TEST(BundlerRobustness, DeepPatternsAndTemplatesNeedNoDeepStack) {
  constexpr std::size_t kDepth = 200000;
  // The text ends just after the last bracket, where an element or "]" could follow, so the 200000
  // open levels end in a single error.
  auto arrays = scan_module("export const " + std::string(kDepth, '['), std::nullopt, true);
  ASSERT_FALSE(arrays);
  EXPECT_THAT(error_texts(arrays.error()), ElementsAre("line 1: unterminated destructuring array pattern"));

  std::string objects = "export const ";
  // Each level ends after its colon, where a name or nested pattern is due, so the message differs
  // from the array case.
  for (std::size_t i = 0; i < kDepth; ++i) objects += "{a:";
  auto object_scan = scan_module(objects, std::nullopt, true);
  ASSERT_FALSE(object_scan);
  EXPECT_THAT(error_texts(object_scan.error()),
              ElementsAre("line 1: expected identifier or destructuring pattern"));

  std::string templates;
  for (std::size_t i = 0; i < kDepth; ++i) templates += "`${";
  // The templates are never closed, yet the scan succeeds: running out of text inside a
  // substitution isn't an error here.
  EXPECT_TRUE(scan_module(templates, std::nullopt, false));
  // './x' would be a bad specifier in a top-level import. The scan succeeds because the import
  // lies inside 200000 open braces and so isn't a statement.
  EXPECT_TRUE(scan_module(std::string(kDepth, '{') + "import x from './x'", std::nullopt, false));
}

TEST(BundlerRobustness, ManyInitializersRunningToTheEndScanInLinearTime) {
  // Every initializer ends with "+", so each runs on over all the lines after it.
  constexpr std::size_t kLines = 50000;
  std::string text;
  for (std::size_t i = 0; i < kLines; ++i) text += "export let a = 1 +\n";
  // No time is measured. Rescanning the rest of the text for each initializer would visit about
  // 50000 * 50000 / 2 = 1.25 billion lines, which shows as a very slow test.
  const auto scan = scan_module(text, std::nullopt, true);
  ASSERT_TRUE(scan);
  // An "export" that follows a dangling "+" still counts as a statement. All of them export the
  // name a, so the scan accepts duplicates.
  EXPECT_EQ(scan.value().exports.size(), kLines);
}

}  // namespace
}  // namespace tav::spec::js_module
