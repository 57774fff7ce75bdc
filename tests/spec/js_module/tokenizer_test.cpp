/*
 * Runs tokenize_script on short scripts and compares the tokens, or the error, that come back.
 * Tests of the token sequence go through describe, which turns each token into one string of kind
 * and text. Tests of lines, depths and offsets take the raw tokens from tokens_of, which reports a
 * failed run as a test failure. Both helpers pass no origin, so a rendered error starts with its
 * line number; one test passes an origin and compares the error as a value.
 */
#include "spec/js_module/tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module_test_support.h"

namespace tav::spec::js_module {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "Ident a", "Punct {", "Str a'b" (the value), "Other /x/g" (the source span).
std::vector<std::string> describe(std::string_view text) {
  auto tokens = tokenize_script(text, std::nullopt);
  // A failure becomes a one-element list, so a test that expected tokens shows the error text in
  // the matcher's output instead of reading a value that is not there.
  if (!tokens) return {"error: " + fmt_module_error(tokens.error())};
  std::vector<std::string> out;
  for (const Token& token : tokens.value()) {
    switch (token.kind) {
      case TokenKind::Ident:
        out.push_back("Ident " + token.text);
        break;
      case TokenKind::Str:
        out.push_back("Str " + token.text);
        break;
      case TokenKind::Punct:
        out.push_back("Punct " + token.text);
        break;
      case TokenKind::Other:
        // The slice is cut from the input by start and an exclusive end, so an expected Other
        // string checks both offsets as well as the kind.
        out.push_back("Other " + std::string(text.substr(token.start, token.end - token.start)));
        break;
    }
  }
  return out;
}

std::vector<Token> tokens_of(std::string_view text) {
  auto tokens = tokenize_script(text, std::nullopt);
  // The streamed message is evaluated when the expectation fails and not otherwise, so error() is
  // not called on a successful result.
  EXPECT_TRUE(tokens) << fmt_module_error(tokens.error());
  // The helper carries on after a failure with an empty list, which is why callers assert the
  // size, or that a search found something, before they use a token.
  return tokens ? tokens.value() : std::vector<Token>{};
}

TEST(Tokenizer, WhiteSpaceAndCommentsGiveNoTokens) {
  EXPECT_THAT(describe(""), IsEmpty());
  EXPECT_THAT(describe(" \t\r\n\u00a0\u3000 // import x from 'm'\n/* import\n */"), IsEmpty());
}

TEST(Tokenizer, ImportInsideCommentStringOrTemplateIsNoIdent) {
  EXPECT_THAT(describe("// import x from 'm'"), IsEmpty());
  EXPECT_THAT(describe("'import x from \"m\"'"), ElementsAre("Str import x from \"m\""));
  // A template without substitutions is one Other token with its backticks, while a string gives
  // its value without the quotes.
  EXPECT_THAT(describe("`import x from 'm'`"), ElementsAre("Other `import x from 'm'`"));
}

TEST(Tokenizer, LinesCountLineFeedsOnly) {
  const auto tokens = tokens_of("a\r\nb\r\n\r\nc /* \n\n */ d 'x\\\ny' e");
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].line, 1u);
  EXPECT_EQ(tokens[1].line, 2u);
  EXPECT_EQ(tokens[2].line, 4u);
  EXPECT_EQ(tokens[3].line, 6u);
  EXPECT_EQ(tokens[4].line, 6u);  // a string begins on the line of its quote
  EXPECT_EQ(tokens[4].text, "xy");
  EXPECT_EQ(tokens[5].line, 7u);  // the line continuation counted
}

TEST(Tokenizer, StringEscapes) {
  EXPECT_THAT(describe(R"('a\'b')"), ElementsAre("Str a'b"));
  EXPECT_THAT(describe(R"("a\"b\\c")"), ElementsAre(R"(Str a"b\c)"));
  // Hex and Unicode escapes are not decoded. The backslash is dropped and the next character kept,
  // so \x41 gives x41, just as \q gives q below; n, r and t do become control characters.
  EXPECT_THAT(describe(R"('\x41\u{1F600}')"), ElementsAre("Str x41u{1F600}"));
  EXPECT_THAT(describe(R"('\n\r\t\q')"), ElementsAre("Str \n\r\tq"));
  EXPECT_THAT(describe("\"it's\" 'say \"hi\"'"), ElementsAre("Str it's", "Str say \"hi\""));
  const auto tokens = tokens_of("'ab'");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].start, 0u);
  // The end offset is 4 for a two-letter value because the span takes in both quotes.
  EXPECT_EQ(tokens[0].end, 4u);
}

TEST(Tokenizer, UnterminatedConstructsFailWithTheirLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"a\nb\n'cut\n'", "line 3: unterminated string"},
      {"\n\n\n\nx = 'never closed", "line 5: unterminated string"},
      {"'ends in backslash\\", "line 1: unterminated string"},
      {"x\n/* open\n\n", "line 4: unterminated block comment"},
      {"/*/", "line 1: unterminated block comment"},
      {"/*", "line 1: unterminated block comment"},
      {"x = 1;\ny = /ab\nc/", "line 2: unterminated regular expression"},
      {"/abc", "line 1: unterminated regular expression"},
      {"/ab\\", "line 1: unterminated regular expression"},
      {"`a\nb\n", "line 1: unterminated template literal"},
      {"`a${\nb}\nc", "line 2: unterminated template literal"},
      {"`\\", "line 1: unterminated template literal"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    auto tokens = tokenize_script(test_case.text, std::nullopt);
    ASSERT_FALSE(tokens);
    EXPECT_EQ(fmt_module_error(tokens.error()), test_case.error);
  }
}

TEST(Tokenizer, ErrorsCarryTheOrigin) {
  const ScriptOrigin origin{"lib", "test-modules/lib.toml"};
  auto tokens = tokenize_script("'open", origin);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error(), ModuleError(ModuleError::Syntax{"unterminated string", origin, 1}));
}

// A slash divides after an operand, here a name, a string or a closing bracket of the three kinds.
// It opens a regular expression at the start of the input, after an operator or opening bracket,
// and after words such as return and typeof, although those are Ident tokens too.
TEST(Tokenizer, SlashIsRegexOrDivisionByThePreviousToken) {
  EXPECT_THAT(describe("x = a / b / c"),
              ElementsAre("Ident x", "Punct =", "Ident a", "Punct /", "Ident b", "Punct /", "Ident c"));
  EXPECT_THAT(describe("x = /ab+c/gi.test(s)"), ElementsAre("Ident x", "Punct =", "Other /ab+c/gi", "Punct .",
                                                            "Ident test", "Punct (", "Ident s", "Punct )"));
  EXPECT_THAT(describe("return /x/"), ElementsAre("Ident return", "Other /x/"));
  EXPECT_THAT(describe("(/x/)"), ElementsAre("Punct (", "Other /x/", "Punct )"));
  EXPECT_THAT(describe("/x/"), ElementsAre("Other /x/"));
  EXPECT_THAT(describe("a ) / 2"), ElementsAre("Ident a", "Punct )", "Punct /", "Other 2"));
  EXPECT_THAT(describe("] / 2"), ElementsAre("Punct ]", "Punct /", "Other 2"));
  EXPECT_THAT(describe("} / 2"), ElementsAre("Punct }", "Punct /", "Other 2"));
  EXPECT_THAT(describe("'s' / 2"), ElementsAre("Str s", "Punct /", "Other 2"));
  EXPECT_THAT(describe("typeof /x/"), ElementsAre("Ident typeof", "Other /x/"));
  EXPECT_THAT(describe("[.../x/]"), ElementsAre("Punct [", "Punct ...", "Other /x/", "Punct ]"));
}

TEST(Tokenizer, RegexBodyKeepsClassesAndEscapes) {
  // The slash inside the character class does not end the literal; the one after the bracket does.
  EXPECT_THAT(describe("x(/[/]/)"), ElementsAre("Ident x", "Punct (", "Other /[/]/", "Punct )"));
  EXPECT_THAT(describe(R"(x(/a\/b'/u))"), ElementsAre("Ident x", "Punct (", R"(Other /a\/b'/u)", "Punct )"));
  // A quote or a comment opener inside a regular expression opens nothing.
  EXPECT_THAT(describe("x = /'/ + 1"), ElementsAre("Ident x", "Punct =", "Other /'/", "Punct +", "Other 1"));
  EXPECT_THAT(describe(R"((/\/*/))"), ElementsAre("Punct (", R"(Other /\/*/)", "Punct )"));
}

TEST(Tokenizer, TemplateSubstitutionsSplitTheLiteral) {
  // The substitution holds an object literal, so its first closing brace must pair with the inner
  // opening brace and come out as Punct. The second one resumes the template and becomes the first
  // character of the next Other token.
  const std::string text = "x = `a${ {b: 1} }c`";
  EXPECT_THAT(describe(text), ElementsAre("Ident x", "Punct =", "Other `a${", "Punct {", "Ident b",
                                          "Punct :", "Other 1", "Punct }", "Other }c`"));
  const auto tokens = tokens_of(text);
  ASSERT_EQ(tokens.size(), 9u);
  EXPECT_EQ(tokens[2].end, text.find("${") + 2);
  EXPECT_EQ(tokens[8].start, text.rfind('}'));

  // After c the first closing brace resumes the inner literal and the next one the outer, so each
  // open literal has to be remembered separately.
  EXPECT_THAT(describe("`a${`b${c}`}d`"),
              ElementsAre("Other `a${", "Other `b${", "Ident c", "Other }`", "Other }d`"));
  EXPECT_THAT(describe(R"(`\${no}` + `$x`)"), ElementsAre(R"(Other `\${no}`)", "Punct +", "Other `$x`"));
}

TEST(Tokenizer, SubstitutionsKeepTheDepthOfTheirLiteral) {
  // The depth of 1 comes from the object's brace alone; the ${ before import adds none.
  const auto tokens = tokens_of("f({ t: `${import x}` })");
  const auto import =
      std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return t.is_ident("import"); });
  ASSERT_NE(import, tokens.end());
  EXPECT_EQ(import->depth, 1u);
}

TEST(Tokenizer, BraceDepths) {
  // An opening brace carries the depth outside it and a closing brace the depth inside it. The
  // first pair thus reads 0 and 1, the nested pair 1 and 2.
  const auto tokens = tokens_of("{ a { b } } } c");
  std::vector<std::uint32_t> depths;
  for (const Token& token : tokens) depths.push_back(token.depth);
  // A stray closing brace at depth 0 is no error and leaves the depth at 0.
  EXPECT_THAT(depths, ElementsAre(0u, 1u, 1u, 2u, 2u, 1u, 0u, 0u));
}

TEST(Tokenizer, OpenSubstitutionAtTheEndIsNoError) {
  // The input ends in the code of the substitution, not in literal text, so what was read is
  // returned. Once the brace is closed and literal text follows, a missing backtick is an error.
  EXPECT_THAT(describe("`a${b"), ElementsAre("Other `a${", "Ident b"));
}

TEST(Tokenizer, OptionalChainingAndNumbers) {
  EXPECT_THAT(describe("a?.b"), ElementsAre("Ident a", "Punct ?.", "Ident b"));
  // A question mark and dot before a digit stay apart, so the conditional operator keeps its
  // number .5.
  EXPECT_THAT(describe("c?.5:1"), ElementsAre("Ident c", "Punct ?", "Other .5", "Punct :", "Other 1"));
  // A sign ends a number even after an exponent letter, so 1e-5 comes out as three tokens.
  EXPECT_THAT(describe("1.5e10 0x1F 1e-5"),
              ElementsAre("Other 1.5e10", "Other 0x1F", "Other 1e", "Punct -", "Other 5"));
  EXPECT_THAT(describe("f(...a).. b"), ElementsAre("Ident f", "Punct (", "Punct ...", "Ident a", "Punct )",
                                                   "Punct .", "Punct .", "Ident b"));
}

TEST(Tokenizer, IdentifiersMayHoldNonAsciiLettersAndDigits) {
  EXPECT_THAT(
      describe("caf\u00e9 \u0434\u043e\u043c2 $x _y a\u0663"),
      ElementsAre("Ident caf\u00e9", "Ident \u0434\u043e\u043c2", "Ident $x", "Ident _y", "Ident a\u0663"));
  // A byte-order mark, an arrow and an emoji are punctuation of their own.
  EXPECT_THAT(describe("\ufeff\u2192\U0001F600"),
              ElementsAre("Punct \ufeff", "Punct \u2192", "Punct \U0001F600"));
}

TEST(Tokenizer, IllFormedUtf8IsPunctuationOrStringContent) {
  // The byte \xc3 announces a two-byte character, but a parenthesis cannot continue it. The bad
  // byte stands alone and the parenthesis is still read as its own token.
  EXPECT_THAT(describe("a\xff\xc3("), ElementsAre("Ident a", "Punct \xff", "Punct \xc3", "Punct ("));
  EXPECT_THAT(describe("'\xe2\x82'"), ElementsAre("Str \xe2\x82"));
}

}  // namespace
}  // namespace tav::spec::js_module
