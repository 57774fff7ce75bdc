/*
 * These tests pin down which findings the app rules give for calls on app, by running small
 * scripts and comparing the full message texts. Two helpers supply the findings: one runs the
 * whole check, so repeats are already collapsed, and the other lexes a script and calls the rules
 * directly. The second shows what the first hides: repeated findings, the split between plain and
 * coded ones, and scripts that do not compile. Engine kind and script facts are both optional
 * inputs, and several cases exist to show which rules go quiet without them.
 */
#include "runner/check/internal/app_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/check/checker.h"

namespace tav::runner::check {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drops the diagnostic codes and keeps only texts, in the order the check gives them. A kind of
// std::nullopt stands for a script whose engine is not known; null facts switch off the file name
// rule.
std::vector<std::string> messages(std::string_view script, std::optional<api::EngineKind> kind,
                                  const ScriptFacts* facts = nullptr) {
  std::vector<std::string> out;
  for (const ScriptDiagnostic& diagnostic : check_script_text(script, facts, kind))
    out.push_back(diagnostic.message);
  return out;
}

// The findings of the app rules alone for the first `app` token, before the check collapses repeats.
internal::Findings rule_findings(std::string_view script, std::optional<api::EngineKind> kind,
                                 const ScriptFacts* facts = nullptr) {
  internal::Findings findings;
  auto tokens = lex_script(script);
  // EXPECT rather than ASSERT, because ASSERT macros return void and this function returns a
  // value. The early return below then keeps value() from being read after a failed lex.
  EXPECT_TRUE(tokens);
  if (!tokens) return findings;
  for (std::size_t i = 0; i < tokens.value().size(); ++i) {
    if (!tokens.value()[i].is_ident("app")) continue;
    // The rules start from the index of the app token and read the tokens around it, so they get
    // the whole list, not a slice.
    internal::check_app_use(tokens.value(), i, kind, facts, findings);
    // Only the first app token is examined. A script with two app calls would show the findings of
    // the first one alone.
    break;
  }
  return findings;
}

// Reported for a string literal used as a selector in a desktop test. Tests compare the whole
// text, so a change of wording in the rule has to be repeated here.
constexpr const char* kCssForBrowser =
    "CSS selector string is for browser tests; desktop tests select by { role, name }, { text }, "
    "{ automationId } or { ocr }";

std::string at(int line, std::string_view message) {
  return "line " + std::to_string(line) + ": " + std::string(message);
}

// A member that happens to be called app, as in x.app['click'], is not taken for the test API. An
// unknown operation is reported even without a kind, whereas app.dismissWindows needs a known kind
// before it can be wrong. The three browser calls in one desktop script show that each gets a
// finding on its own line.
TEST(AppRules, OperationNamesAndKinds) {
  const struct {
    const char* script;
    std::optional<api::EngineKind> kind;
    std::vector<std::string> findings;
  } cases[] = {
      {"app['click']('#a');", api::EngineKind::Browser, {at(1, "dynamic access to app is not allowed")}},
      {"x.app['click'];", api::EngineKind::Browser, {}},
      {"app.tap('#a');", std::nullopt, {at(1, "app.tap is not part of the test API")}},
      {"app?.hover('#a');", api::EngineKind::Browser, {}},
      {"app.dismissWindows([]);",
       api::EngineKind::Browser,
       {at(1, "app.dismissWindows is for desktop tests")}},
      {"app.dismissWindows([]);", std::nullopt, {}},
      {"app.expectUrl('/a');\napp.closePage();\napp.answerDialogs(true);",
       api::EngineKind::Desktop,
       {at(1, "app.expectUrl is for browser tests"), at(2, "app.closePage is for browser tests"),
        at(3, "app.answerDialogs is for browser tests")}},
      {"const f = app.find;", api::EngineKind::Desktop, {}},
  };
  for (const auto& test_case : cases) {
    // Names the script in a failure message, since all cases share one EXPECT line.
    SCOPED_TRACE(test_case.script);
    EXPECT_EQ(messages(test_case.script, test_case.kind), test_case.findings);
  }
  // "app." followed by a string cannot compile; the rule alone stays quiet.
  EXPECT_THAT(rule_findings("app.'x'", api::EngineKind::Browser).plain, IsEmpty());
}

TEST(AppRules, SelectorShapes) {
  const std::string nine = "app.click([\n'#1',\n'#2',\n'#3',\n'#4',\n'#5',\n'#6',\n'#7',\n'#8',\n'#9']);";
  EXPECT_THAT(messages(nine, api::EngineKind::Browser),
              ElementsAre(at(1, "selector array has at most 8 selectors")));
  std::vector<std::string> desktop_nine = {at(1, "selector array has at most 8 selectors")};
  // Being over the limit does not end the examination: the desktop script gets the length finding
  // and then one for each of the nine strings, ten in all, the ninth selector included.
  for (int line = 2; line <= 10; ++line) desktop_nine.push_back(at(line, kCssForBrowser));
  EXPECT_EQ(messages(nine, api::EngineKind::Desktop), desktop_nine);

  EXPECT_THAT(messages("app.find([]);", api::EngineKind::Browser),
              ElementsAre(at(1, "selector array must not be empty")));
  // The finding carries the line of the inner array, 3, not that of the call.
  EXPECT_THAT(messages("app.find([\n{ text: 'a' },\n['#b']]);", api::EngineKind::Browser),
              ElementsAre(at(3, "nested selector arrays are not allowed")));
  // Variables, calls, concatenations and templates are not examined.
  EXPECT_THAT(
      messages("const s = '#a'; app.click(s); app.fill(pick(), 'x'); app.clear('#' + s); app.hover(`#a`);",
               api::EngineKind::Desktop),
      IsEmpty());
}

// app.waitFor takes conditions as well as selectors, which makes its object a special case. {
// window } alone is accepted in a browser test, but with title beside it the object is read as a
// selector and window is reported. { url } is reported as a condition only when it is the argument
// itself, not inside an array. For app.upload in a desktop test the operation is the one finding;
// its css field adds no second.
TEST(AppRules, SelectorFieldsByKind) {
  const struct {
    const char* script;
    api::EngineKind kind;
    std::vector<std::string> findings;
  } cases[] = {
      {"app.waitFor({ window: 'Pay' });", api::EngineKind::Browser, {}},
      {"app.waitFor({ window: 'Pay', title: 'x' });",
       api::EngineKind::Browser,
       {at(1, "selector field window is for desktop tests")}},
      {"app.find({ window: 'Pay' });",
       api::EngineKind::Browser,
       {at(1, "selector field window is for desktop tests")}},
      {"app.click({ automationId: 'ok' });",
       api::EngineKind::Browser,
       {at(1, "selector field automationId is for desktop tests")}},
      {"app.click({ css: '#a' });",
       api::EngineKind::Desktop,
       {at(1, "selector field css is for browser tests")}},
      {"app.waitFor({ url: '/done' });",
       api::EngineKind::Desktop,
       {at(1, "app.waitFor({ url }) is for browser tests")}},
      {"app.waitFor([{ url: '/done' }]);", api::EngineKind::Desktop, {}},
      {"app.waitFor({ download: true, xpath: '//a' });",
       api::EngineKind::Desktop,
       {at(1, "app.waitFor({ download }) is for browser tests"),
        at(1, "selector field xpath is for browser tests")}},
      {"app.find({ role: 'button', name: 'OK' });", api::EngineKind::Desktop, {}},
      {"app.upload({ css: '#f' }, 'a.txt');",
       api::EngineKind::Desktop,
       {at(1, "app.upload is for browser tests")}},
      {"app.upload('#file', ['a.txt']);",
       api::EngineKind::Desktop,
       {at(1, "app.upload is for browser tests")}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.script);
    EXPECT_EQ(messages(test_case.script, test_case.kind), test_case.findings);
  }
}

TEST(AppRules, RulesReportEachOccurrenceBeforeTheCheckCollapsesRepeats) {
  // Both drag selectors are CSS strings on the call's line: the rules give two findings ...
  EXPECT_THAT(rule_findings("app.drag('#a', '#b');", api::EngineKind::Desktop).plain,
              ElementsAre(at(1, kCssForBrowser), at(1, kCssForBrowser)));
  // A key written twice is reported twice, so the rule walks the fields as written instead of
  // looking each name up once.
  EXPECT_THAT(rule_findings("app.find({ css: 'a', css: 'b' });", api::EngineKind::Desktop).plain,
              ElementsAre(at(1, "selector field css is for browser tests"),
                          at(1, "selector field css is for browser tests")));
  // ... which the check lists once, being the same finding on the same line.
  EXPECT_THAT(messages("app.drag('#a', '#b');", api::EngineKind::Desktop),
              ElementsAre(at(1, kCssForBrowser)));
  EXPECT_THAT(messages("app.drag(\n'#a',\n'#b');", api::EngineKind::Desktop),
              ElementsAre(at(1, kCssForBrowser)));
  EXPECT_THAT(messages("app.drag(['#a'], ['#b'\n]);", api::EngineKind::Desktop),
              ElementsAre(at(1, kCssForBrowser)));
  EXPECT_THAT(messages("app.drag(['#a'],\n['#b']);", api::EngineKind::Desktop),
              ElementsAre(at(1, kCssForBrowser), at(2, kCssForBrowser)));
}

// Button names are matched with case, so 'Left' is unknown, and a quote inside the name is escaped
// in the message. Only a string in an object literal that is the whole argument is judged: a
// variable is skipped, and so is { button: 'Left' }.x, whose value is a property of the object.
TEST(AppRules, MouseButton) {
  const struct {
    const char* script;
    std::vector<std::string> findings;
  } cases[] = {
      {"app.click('#a', { button: 'middle' });", {}},
      {"app.click('#a', { button: 'Left' });",
       {at(1, R"(click: unknown button "Left" (expected "left", "right", or "middle"))")}},
      {"app.click('#a', { button: 'x\"y' });",
       {at(1, R"(click: unknown button "x\"y" (expected "left", "right", or "middle"))")}},
      {"const b = 'Left'; app.click('#a', { button: b });", {}},
      {"app.click('#a', { button: 'Left' }.x);", {}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.script);
    EXPECT_EQ(messages(test_case.script, api::EngineKind::Browser), test_case.findings);
  }
}

TEST(AppRules, FileNamesMustBeTheTestsFiles) {
  const ScriptFacts browser{.param_names = {}, .file_names = {"logo.png", "a.txt"}, .desktop = false};
  const ScriptFacts desktop{.param_names = {}, .file_names = {"logo.png"}, .desktop = true};
  EXPECT_THAT(
      messages("app.expectImage({ image: 'logo.png' }, ['logo.png']);", api::EngineKind::Browser, &browser),
      IsEmpty());
  // Only plain string literals are compared with the file list. The variable x and the
  // concatenation 'c.png' + y are passed over, although neither 'c.png' nor x is in it.
  EXPECT_THAT(messages("app.expectImage({ image: 'gone.png' }, ['logo.png', 'b.png', x, 'c.png' + y]);",
                       api::EngineKind::Browser, &browser),
              ElementsAre(at(1, R"("gone.png" is not one of the test's files)"),
                          at(1, R"("b.png" is not one of the test's files)")));
  EXPECT_THAT(messages("app.expectImage({ image: 'gone.png' }, 'b.png');", api::EngineKind::Browser),
              IsEmpty());  // no facts
  EXPECT_THAT(messages("app.upload('#f', 'b.txt');\napp.upload('#f', ['a.txt', 'c.txt']);",
                       api::EngineKind::Browser, &browser),
              ElementsAre(at(1, R"("b.txt" is not one of the test's files)"),
                          at(2, R"("c.txt" is not one of the test's files)")));
  EXPECT_THAT(messages("app.find({ image: 'shot.png' });", api::EngineKind::Desktop, &desktop),
              ElementsAre(at(1, R"("shot.png" is not one of the test's files)")));
  // The wrong kind settles the call: 'b.txt' is not in the desktop facts either, yet no file
  // finding is added.
  EXPECT_THAT(messages("app.upload('#f', 'b.txt');", api::EngineKind::Desktop, &desktop),
              ElementsAre(at(1, "app.upload is for browser tests")));
  // The file rule depends on the facts and not on the kind, so it still works when the kind is
  // unknown.
  EXPECT_THAT(messages("app.upload('#f', 'b.txt');", std::nullopt, &browser),
              ElementsAre(at(1, R"("b.txt" is not one of the test's files)")));
}

// Shell key findings go to the coded list, apart from the plain ones, which is why these cases
// look at the rules' result directly. The rule wants a desktop kind and a single string literal:
// 'Win' + '+R' is not joined, and an unknown kind stays quiet.
TEST(AppRules, ShellKeysInDesktopTests) {
  const auto findings = rule_findings("app.press('Ctrl+Alt+Del', { times: 2 });", api::EngineKind::Desktop);
  EXPECT_THAT(findings.plain, IsEmpty());
  EXPECT_THAT(
      findings.coded,
      ElementsAre(
          R"(line 1: press: "Ctrl+Alt+Del" goes to the Windows shell, not the app; desktop tests send keys to the app only)"));
  EXPECT_THAT(rule_findings("app.press('Ctrl+A');", api::EngineKind::Desktop).coded, IsEmpty());
  EXPECT_THAT(rule_findings("app.press('Win' + '+R');", api::EngineKind::Desktop).coded, IsEmpty());
  EXPECT_THAT(rule_findings("app.press('Win+R');", std::nullopt).coded, IsEmpty());
}

TEST(AppRules, AssertOnALiteral) {
  const std::string literal =
      R"(app.assert with a literal condition never fails; assert on a value, e.g. app.assert(app.find({ text: "monatlich" }), "price missing"))";
  // The bool member shares its name with the message string above. Inside the loop,
  // test_case.literal is the flag and plain literal is the text.
  const struct {
    const char* script;
    // True for a condition that is one number, string, regular expression, template or object
    // literal. The false rows mark the limit of the rule: true, -1, [1] and 1 + 1 are constant too
    // but are not reported.
    bool literal;
  } cases[] = {
      {"app.assert(1, 'm');", true},        {"app.assert('yes');", true},
      {"app.assert(/x/, 'm');", true},      {"app.assert(`t`, 'm');", true},
      {"app.assert({ a: 1 }, 'm');", true}, {"app.assert(true, 'm');", false},
      {"app.assert(a === 1, 'm');", false}, {"app.assert(-1, 'm');", false},
      {"app.assert([1], 'm');", false},     {"app.assert(1 + 1, 'm');", false},
      {"app.softAssert(1, 'm');", false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.script);
    EXPECT_EQ(messages(test_case.script, api::EngineKind::Browser),
              test_case.literal ? std::vector<std::string>{at(1, literal)} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tav::runner::check
