/*
 * Feeds short scripts to lex_script and to the queries over its tokens, and compares the results
 * with written-out expectations. describe turns tokens or a lexing error into plain strings, so
 * one matcher covers kind, text and failure alike. lines_of and tokens_of are for scripts that
 * must lex: they record a test failure otherwise and hand back an empty list. The query tests
 * address tokens by zero-based index, so a change to one of their scripts shifts the indices and
 * ranges expected below it.
 */
#include "runner/check/script_lexer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav::runner::check {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "Ident a", "Punct {", "Str a'b" (the content), "Other"; or "error: line N: message".
std::vector<std::string> describe(std::string_view script) {
  auto tokens = lex_script(script);
  // An error takes the place of the whole list: tokens that came before the failure do not show in
  // the result.
  if (!tokens) return {"error: line " + std::to_string(tokens.error().line) + ": " + tokens.error().message};
  std::vector<std::string> out;
  for (const ScriptToken& token : tokens.value()) {
    switch (token.kind) {
      case ScriptTokenKind::Ident:
        out.push_back("Ident " + token.text);
        break;
      case ScriptTokenKind::Str:
        out.push_back("Str " + token.text);
        break;
      case ScriptTokenKind::Punct:
        out.push_back("Punct " + token.text);
        break;
      case ScriptTokenKind::Other:
        // The text is left out, so an expectation cannot tell a number from a regular expression
        // or a template piece; the order of the tokens has to make that clear.
        out.push_back("Other");
        break;
    }
  }
  return out;
}

// EXPECT rather than ASSERT, since ASSERT needs a function that returns void. A script that does
// not lex gives an empty list after the recorded failure.
std::vector<std::uint32_t> lines_of(std::string_view script) {
  auto tokens = lex_script(script);
  EXPECT_TRUE(tokens);
  std::vector<std::uint32_t> lines;
  if (tokens) {
    for (const ScriptToken& token : tokens.value()) lines.push_back(token.line);
  }
  return lines;
}

// Returned by value, so a test can keep the tokens and query them several times after the lexer's
// result is gone.
std::vector<ScriptToken> tokens_of(std::string_view script) {
  auto tokens = lex_script(script);
  EXPECT_TRUE(tokens);
  return tokens ? tokens.value() : std::vector<ScriptToken>{};
}

// A slash divides after a plain identifier, a closing parenthesis or a string. It opens a regular
// expression at the start of the script, after "=" or "?.", and after keywords such as return and
// typeof. The word default counts as a plain identifier here.
TEST(ScriptLexer, SlashIsDivisionOrRegexByTheTokenBefore) {
  const struct {
    const char* script;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a / b", {"Ident a", "Punct /", "Ident b"}},
      {"return /a b/gi", {"Ident return", "Other"}},
      {"x = /[/]x/", {"Ident x", "Punct =", "Other"}},  // a "/" in a class does not end the literal
      {"f() / 2", {"Ident f", "Punct (", "Punct )", "Punct /", "Other"}},
      {"a?./x/", {"Ident a", "Punct ?.", "Other"}},
      {"/^a/.test(s)", {"Other", "Punct .", "Ident test", "Punct (", "Ident s", "Punct )"}},
      {"'s' / 2", {"Str s", "Punct /", "Other"}},
      {"default / 2", {"Ident default", "Punct /", "Other"}},
      {"typeof /x/", {"Ident typeof", "Other"}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.script);
    EXPECT_EQ(describe(test_case.script), test_case.tokens);
  }
}

TEST(ScriptLexer, StringsDecodeOnlyLineFeedAndTab) {
  EXPECT_THAT(describe(R"('a\nb\tc\r\u0041\x41\0\'\\\"')"), ElementsAre("Str a\nb\tcru0041x410'\\\""));
  // A lone backslash at the very end is kept; the unclosed string ends quietly.
  EXPECT_THAT(describe("'abc\\"), ElementsAre("Str abc\\"));
  EXPECT_THAT(describe("x = \"open"), ElementsAre("Ident x", "Punct =", "Str open"));
}

TEST(ScriptLexer, LineContinuationKeepsTheStringOnItsFirstLine) {
  const std::string script = "\n\nx = 'ab\\\ncd'\ny";
  EXPECT_THAT(describe(script), ElementsAre("Ident x", "Punct =", "Str abcd", "Ident y"));
  EXPECT_THAT(lines_of(script), ElementsAre(3, 3, 3, 5));
}

TEST(ScriptLexer, UnterminatedConstructsFailWithTheirLine) {
  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"a\nb\n'cut\n'", "error: line 3: unterminated string"},
      {"x = 'a\\\nb\nc'", "error: line 2: unterminated string"},  // after a continuation: the current line
      {"x\n`open ${a}\n\n", "error: line 2: unterminated template literal"},
      {"`a${\nb}\nc", "error: line 2: unterminated template literal"},  // the piece after "}" began on line 2
      {"x = 1;\ny = /ab\nc/", "error: line 2: unterminated regular expression"},
      {"i++ / 2;\nj", "error: line 1: unterminated regular expression"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.script);
    EXPECT_THAT(describe(test_case.script), ElementsAre(test_case.error));
  }
}

// The end of the script is not a line break: here an open comment vanishes and an open regular
// expression still yields its token, whereas an open template is an error.
TEST(ScriptLexer, OpenEndsAreDroppedQuietly) {
  EXPECT_THAT(describe("a /* never closed\n\n"), ElementsAre("Ident a"));
  EXPECT_THAT(describe("a // last line"), ElementsAre("Ident a"));
  EXPECT_THAT(describe("x = /abc"), ElementsAre("Ident x", "Punct =", "Other"));
  EXPECT_THAT(describe(""), IsEmpty());
}

// Each substitution splits the template into pieces, one Other token apiece. Braces inside a
// substitution have to be counted, or the "}" of {k: 1} would be taken for the end of the
// substitution.
TEST(ScriptLexer, TemplateSubstitutionsYieldTheirTokens) {
  EXPECT_THAT(describe("`a${ {k: 1} }b`"),
              ElementsAre("Other", "Punct {", "Ident k", "Punct :", "Other", "Punct }", "Other"));
  EXPECT_THAT(describe("`x${`y${z}`}`"), ElementsAre("Other", "Other", "Ident z", "Other", "Other"));
  EXPECT_THAT(lines_of("`a\n${b}\nc`"), ElementsAre(1, 2, 2));
}

TEST(ScriptLexer, OptionalChainingNumbersAndSpread) {
  // "?." before a digit is a conditional followed by the number .5, as in JavaScript itself.
  EXPECT_THAT(describe("a?.5:b"), ElementsAre("Ident a", "Punct ?", "Other", "Punct :", "Ident b"));
  EXPECT_THAT(describe("a?.b"), ElementsAre("Ident a", "Punct ?.", "Ident b"));
  // A sign ends a number, so 1e-5 comes out as 1e, "-" and 5.
  EXPECT_THAT(describe("1.5e3 0xFF 1e-5"), ElementsAre("Other", "Other", "Other", "Punct -", "Other"));
  EXPECT_THAT(describe("f(...xs)"),
              ElementsAre("Ident f", "Punct (", "Punct .", "Punct .", "Punct .", "Ident xs", "Punct )"));
  EXPECT_THAT(describe("a => a === b"), ElementsAre("Ident a", "Punct =", "Punct >", "Ident a",
                                                    "Punct =", "Punct =", "Punct =", "Ident b"));
}

TEST(ScriptLexer, NonAsciiLettersAreIdentifiersAndSymbolsPunctuation) {
  EXPECT_THAT(describe("grüße … → ñ1"), ElementsAre("Ident grüße", "Punct …", "Punct →", "Ident ñ1"));
  // A byte-order mark is no white space: it is the first token.
  EXPECT_THAT(describe("\xEF\xBB\xBFx"), ElementsAre("Punct \xEF\xBB\xBF", "Ident x"));
}

// A "\r\n" pair counts once, through its line feed. A lone carriage return and U+2028 leave the
// line number unchanged.
TEST(ScriptLexer, CarriageReturnsDoNotCountAsLines) {
  EXPECT_EQ(lines_of("a\r\nb\r\n\r\nc"), lines_of("a\nb\n\nc"));
  EXPECT_THAT(lines_of("a\rb\u2028c"), ElementsAre(1, 1, 1));
}

// Names keep script order and duplicates, and a space before the parenthesis does not matter.
// Templates, variables and app?.step give no name.
TEST(ScriptLexer, StepNamesArePlainStringLiterals) {
  EXPECT_THAT(script_step_names("app.step('log in', () => {});\napp.step(\"pay\");\napp.step('pay')"),
              ElementsAre("log in", "pay", "pay"));
  EXPECT_THAT(script_step_names("app.step(`tpl`); app.step(name); app?.step('x'); app.step ('ok')"),
              ElementsAre("ok"));
  // A lexing error anywhere empties the list, even for the step before it.
  EXPECT_THAT(script_step_names("app.step('a');\nconst s = 'open\n"), IsEmpty());
  // A name joined from texts is not the literal at its head: the run would list that as not run.
  EXPECT_THAT(
      script_step_names("app.step('short ' + code); app.step('pay' + 1, () => {}); app.step('ok', f)"),
      ElementsAre("ok"));
}

// The second argument is the index of the opening parenthesis. Ranges are half-open: [1, 2] fills
// tokens 4 to 8 and is reported as {4, 9}.
TEST(TokenQueries, CallArgsSplitsTopLevelArguments) {
  const auto tokens = tokens_of("f(a, [1, 2], { k: g(3, 4) })");
  EXPECT_THAT(call_args(tokens, 1), ElementsAre(TokenRange{2, 3}, TokenRange{4, 9}, TokenRange{10, 20}));
  EXPECT_THAT(call_args(tokens_of("f()"), 1), IsEmpty());
  // Empty arguments are skipped, so later ones move down; an unclosed last argument is dropped.
  EXPECT_THAT(call_args(tokens_of("f(, a, , b,)"), 1), ElementsAre(TokenRange{3, 4}, TokenRange{6, 7}));
  // The comma closes the range of a, while nothing closes that of b.
  EXPECT_THAT(call_args(tokens_of("f(a, b"), 1), ElementsAre(TokenRange{2, 3}));
  // Bracket kinds are counted alike.
  EXPECT_THAT(call_args(tokens_of("f(a, b]"), 1), ElementsAre(TokenRange{2, 3}, TokenRange{4, 5}));
}

// The index must be that of an opening bracket; the result is the index of its partner. In the
// last script the one ")" belongs to the inner bracket, which leaves the outer without any.
TEST(TokenQueries, MatchingClose) {
  const auto tokens = tokens_of("{ a: [1, (2)] } x");
  EXPECT_EQ(matching_close(tokens, 0), 10u);
  EXPECT_EQ(matching_close(tokens, 3), 9u);
  EXPECT_EQ(matching_close(tokens_of("( ( )"), 0), std::nullopt);
}

// Quoted and shorthand keys count, nested ones do not, and a repeated key is listed twice. A
// lookup takes the first of the repeated keys, so role is "button" and not "again".
TEST(TokenQueries, ObjectKeysAndStringValues) {
  const auto tokens =
      tokens_of(R"({ role: "button", 'name': x, short, nested: { inner: 1 }, role: 'again', n: 1 })");
  EXPECT_THAT(object_keys(tokens, 0), ElementsAre("role", "name", "short", "nested", "role", "n"));
  EXPECT_EQ(object_string_value(tokens, 0, "role"), "button");
  EXPECT_EQ(object_string_value(tokens, 0, "name"), std::nullopt);   // a variable
  EXPECT_EQ(object_string_value(tokens, 0, "inner"), std::nullopt);  // not top-level
  // A value counts when the string literal is all of it, so a literal joined to something else
  // gives none.
  EXPECT_EQ(object_string_value(tokens_of("{ b: 'x' + y }"), 0, "b"), std::nullopt);
  EXPECT_EQ(object_string_value(tokens_of("{ b: `x` }"), 0, "b"), std::nullopt);
  EXPECT_EQ(object_string_value(tokens_of("{ b: 'x'"), 0, "b"), std::nullopt);
  // Neither a comma nor a brace follows b, so it is not taken as a key.
  EXPECT_THAT(object_keys(tokens_of("{ a: 1, b"), 0), ElementsAre("a"));
}

// The name inside its own declaration counts as declared (index 5), a function parameter does not
// (index 19), and an index one past the last token is accepted and gives false.
TEST(TokenQueries, DeclaredBeforeSeesOnlyEarlierDeclarations) {
  const auto tokens = tokens_of("page.a; const page = 1; page.b; function f(driver) { driver.c }");
  // page(0) . a ; const page(5) = 1 ; page(9) . b ; function f ( driver(16) ) { driver(19) . c }
  EXPECT_FALSE(declared_before(tokens, 0));
  EXPECT_TRUE(declared_before(tokens, 5));
  EXPECT_TRUE(declared_before(tokens, 9));
  EXPECT_FALSE(declared_before(tokens, 19));
  EXPECT_FALSE(declared_before(tokens, tokens.size()));
}

}  // namespace
}  // namespace tav::runner::check
