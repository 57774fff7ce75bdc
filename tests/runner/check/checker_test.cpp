/*
 * These tests cover the script check as a whole: which stage gets to report, in what order
 * findings come, and what each public entry point passes on. A script is compiled first; if that
 * fails, the syntax error stands in place of the rule findings, joined at most by a hint about
 * await. A script that compiles but cannot be lexed gives the lexer's finding alone. Otherwise the
 * identifier, parameter and app rules report, with shell key findings at the end.
 */
#include "runner/check/checker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav::runner::check {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// The kind defaults to Browser and the facts come before it, so a test of the desktop rules has to
// pass both arguments.
std::vector<std::string> messages(std::string_view script, const ScriptFacts* facts = nullptr,
                                  std::optional<api::EngineKind> kind = api::EngineKind::Browser) {
  std::vector<std::string> out;
  for (const ScriptDiagnostic& diagnostic : check_script_text(script, facts, kind))
    out.push_back(diagnostic.message);
  return out;
}

// Added when a script that uses await does not compile. A script that compiles gets the shorter
// "is not supported" text from the identifier rule instead.
constexpr const char* kAsyncHint =
    "the test API is synchronous: no async or await (app.click(sel), not await page.click(sel); see "
    "/catalog/test/api.d.ts)";
// Follows the identifier in the message, so cases put the name and a space in front of it.
constexpr const char* kNotDefined =
    "is not defined: test scripts use the test API, app.* (app.click({ role: \"button\", name: \"…\" }); see "
    "/catalog/test/api.d.ts)";

// Position decides whether a name counts: fetch as an object key or after a dot is ignored, while
// await is reported even as a key. Declarations matter for some names only. A const page or let
// browser makes that name the script's own, a function parameter called page does not, and let
// fetch is reported on both of its lines.
TEST(ScriptChecker, IdentifierRules) {
  const struct {
    const char* script;
    std::vector<std::string> findings;
  } cases[] = {
      {"const o = { await: 1, fetch: 2 };\no.fetch(); o?.setTimeout;",
       {"line 1: await is not supported; the test API is synchronous"}},
      {"async function f() {}", {"line 1: async is not supported; the test API is synchronous"}},
      {"const m = import('m');", {"line 1: modules are not available in test scripts"}},
      {"setTimeout(f, 5);\nlet r = fetch;\nvar e = eval;",
       {"line 1: setTimeout is not available in test scripts",
        "line 2: fetch is not available in test scripts", "line 3: eval is not available in test scripts"}},
      // A local declaration does not exempt a global the runner lacks.
      {"let fetch = 1;\nfetch;",
       {"line 1: fetch is not available in test scripts", "line 2: fetch is not available in test scripts"}},
      {"cy.get('#a');\n\nplaywright(1)",
       {std::string("line 1: cy ") + kNotDefined, std::string("line 3: playwright ") + kNotDefined}},
      {"const page = {}; page.goto('x');", {}},
      {"function f(page) { page.goto('x'); }", {std::string("line 1: page ") + kNotDefined}},
      {"let browser = 1; const b = browser;", {}},
      {"console.log(1); console['error'](2);\nconsole.error(3);",
       {"line 2: console.error is not available; use console.log or print"}},
      {"", {}},
      {"// only a comment\n/* and a block */", {}},
      {"while (true) {}", {}},  // compiled, never run
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.script);
    EXPECT_EQ(messages(test_case.script), test_case.findings);
  }
}

TEST(ScriptChecker, IdenticalFindingsInARowCollapse) {
  EXPECT_THAT(messages("fetch; fetch;\nfetch;"),
              ElementsAre("line 1: fetch is not available in test scripts",
                          "line 2: fetch is not available in test scripts"));
  EXPECT_THAT(messages("fetch;\neval;\nfetch;"), SizeIs(3));
}

// All three ways of reading a parameter by a fixed name, with a dot, with ?. and with a quoted
// key, give the same message. A key held in a variable is not followed. A let or var called params
// turns the rule off, but a function parameter of that name does not.
TEST(ScriptChecker, ParameterRule) {
  const ScriptFacts facts{.param_names = {"user"}, .file_names = {}, .desktop = false};
  const struct {
    const char* script;
    std::vector<std::string> findings;
  } cases[] = {
      {"params.user; params?.user; params['user'];", {}},
      {"params.pass;", {"line 1: params.pass is not a parameter of this test"}},
      {"params?.pass;", {"line 1: params.pass is not a parameter of this test"}},
      {"params[\"pass\"];", {"line 1: params.pass is not a parameter of this test"}},
      {"const k = 'pass'; params[k];", {}},
      {"let params = {}; params.pass;", {}},
      {"var params = {}; params.pass;", {}},
      {"function f(params) { return params.pass; }", {"line 1: params.pass is not a parameter of this test"}},
      {"const o = { params: 1 };", {}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.script);
    EXPECT_EQ(messages(test_case.script, &facts), test_case.findings);
  }
  // Null facts mean the parameters are unknown, so nothing is reported. An empty param_names list
  // is different: it makes every name wrong, as the params.x case further down shows.
  EXPECT_THAT(messages("params.pass;"), IsEmpty());  // without facts
}

TEST(ScriptChecker, SyntaxErrorDecidesAlone) {
  const auto found = messages("let x = ;\nfetch;\n\n\nawait f();\nawait g();");
  // ASSERT, because the lines below index into the result.
  ASSERT_THAT(found, SizeIs(2));
  // Only the start is compared, as the rest is the engine's own wording.
  EXPECT_THAT(found[0], StartsWith("line 1: syntax error: SyntaxError: "));
  EXPECT_EQ(found[1], std::string("line 5: ") + kAsyncHint);
  // An unclosed string is the engine's finding, not the lexer's text.
  const auto unclosed = messages("fetch;\nconst s = 'open\n;");
  ASSERT_THAT(unclosed, SizeIs(1));
  EXPECT_THAT(unclosed[0], StartsWith("line 2: syntax error: SyntaxError: "));
}

TEST(ScriptChecker, NulByteIsASyntaxError) {
  const char plain[] = "let a = 1;\0";
  // The array ends in the written NUL and the terminator the compiler adds. Taking 1 off sizeof
  // drops just the terminator, leaving 11 bytes with the NUL last; a view made from the pointer
  // alone would stop before it.
  EXPECT_THAT(messages(std::string_view(plain, sizeof(plain) - 1)),
              ElementsAre("syntax error: script contains a NUL byte"));
  const char with_await[] = "let a = 1;\0\nawait x";
  // The NUL finding has no line number, but the await hint does, and it is found beyond the NUL.
  EXPECT_THAT(messages(std::string_view(with_await, sizeof(with_await) - 1)),
              ElementsAre("syntax error: script contains a NUL byte", std::string("line 2: ") + kAsyncHint));
}

TEST(ScriptChecker, LexerFindingOnlyForCompiledScripts) {
  // The engine reads a division after i++; the lexer takes the "/" for a regular expression.
  EXPECT_THAT(messages("let i = 0;\ni++ / 2;\nfetch;"),
              ElementsAre("line 2: unterminated regular expression"));
}

TEST(ScriptChecker, DeepNestingIsRefusedNotACrash) {
  // The brackets balance, so depth is the only reason for the engine to refuse this script.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const auto found = messages(deep);
  ASSERT_THAT(found, SizeIs(1));
  EXPECT_THAT(found[0], HasSubstr("syntax error: "));
}

TEST(ScriptChecker, ShellKeyFindingsComeLastWithTheirCode) {
  const auto diagnostics =
      check_script_text("app.press('Win+R');\nfetch;", nullptr, api::EngineKind::Desktop);
  EXPECT_THAT(
      diagnostics,
      ElementsAre(
          ScriptDiagnostic{"line 2: fetch is not available in test scripts", kScriptFindingCode},
          ScriptDiagnostic{
              R"(line 1: press: "Win+R" goes to the Windows shell, not the app; desktop tests send keys to the app only)",
              kShellKeyFindingCode}));
  EXPECT_THAT(messages("app.press('Win+R');", nullptr, api::EngineKind::Browser), IsEmpty());
}

// check_script takes the kind as a bool and has no facts, while check_script_for_test derives the
// kind from facts.desktop. Both return plain message strings.
TEST(ScriptChecker, EntryPointsPassTheKind) {
  EXPECT_THAT(check_script("app.navigate('/');", /*desktop=*/true),
              ElementsAre("line 1: app.navigate is for browser tests"));
  EXPECT_THAT(check_script("app.navigate('/');", /*desktop=*/false), IsEmpty());
  const ScriptFacts desktop{.param_names = {}, .file_names = {}, .desktop = true};
  EXPECT_THAT(check_script_for_test("app.cookies();\nparams.x;", desktop),
              ElementsAre("line 1: app.cookies is for browser tests",
                          "line 2: params.x is not a parameter of this test"));
}

TEST(ScriptChecker, InvalidUtf8IsReadAsReplacementCharacters) {
  const ScriptFacts facts{.param_names = {}, .file_names = {}, .desktop = false};
  // The byte 0xFF cannot occur in UTF-8. It becomes one U+FFFD in the name, so the message itself
  // is valid text.
  EXPECT_THAT(messages("params['a\xff'];", &facts),
              ElementsAre("line 1: params.a\uFFFD is not a parameter of this test"));
}

}  // namespace
}  // namespace tav::runner::check
