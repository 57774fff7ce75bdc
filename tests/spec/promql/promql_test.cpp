/*
 * Checks the PromQL expression check against tables of accepted and refused texts. Both entry
 * points are run on the main tables: check_promql returns a result, and promql_parse_error an
 * optional message that is empty for an accepted text. Separate tests cover the longer expressions
 * of rendered rules, positions in texts of several lines, and the limits on nesting and size. The
 * check works on the text alone, so metric and label names here are arbitrary.
 */
#include "spec/promql/promql.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::Succeeds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Covers the freedom of the grammar: grouping before or after the arguments, keywords in either
// case, modifiers in either order, and comments and line feeds between tokens. Keywords also serve
// as label names, as in sum by (on, by, group_left) (x), and start without parentheses is a plain
// metric name.
TEST(PromqlCheck, AcceptsWhatPrometheusAccepts) {
  // Some rows are the accepted side of a rule whose refused side is in the table of faults further
  // down. {a!=""} passes because that matcher cannot match an empty label, while {a!~"x"} fails
  // there. x[1h30m] names its units from large to small, while x[5m1h] does not. 1 > bool 2 has
  // the modifier that 1 > 2 lacks.
  const char* const accepted[] = {
      "up == 0",
      "up",
      "1 + 2 * 3",
      "1 > bool 2",
      "rate(http_requests_total{job=\"api\"}[5m])",
      "sum by (job) (rate(x[5m]))",
      "sum(rate(x[5m])) by (job)",
      "sum without (instance) (x)",
      "SUM(x) BY (job)",
      "sum(x,)",
      "topk by (host) (1, max by (host) (x))",
      "topk(3, x)",
      "count_values(\"value\", x)",
      "quantile(0.9, x)",
      "x[5m:]",
      "x[1h:5m]",
      "x[ 1h : 5m ]",
      "x[1h30m]",
      "x[1y2w3d4h5m6s7ms]",
      "rate(x[300])",
      "max_over_time(timestamp(x{a=\"b\"})[5m:])",
      "rate(x[5m] offset 1h)",
      "x offset -5m",
      "x offset 5m @ 1609746000",
      "x @ -10 offset 5m",
      "x @ start()",
      "x @ START()",
      "rate(x[5m] @ end())",
      "x[5m:] offset 1m",
      "a * on (host) group_left () b",
      "a * on (host) group_left b",
      "a * on (host) group_left (site, zone) b",
      "a / ignoring (code) group_right b",
      "a unless on (host) b",
      "a and b or c unless d",
      "a and on () b",
      "a > on () 1",
      "a{job=~\"api|web\",code!~\"5..\",}",
      "{__name__=\"up\"}",
      "{job=\"x\", a=\"\"}",
      "{a!=\"\"}",
      "{a!~\".*\"}",
      "foo:bar:rate5m",
      ":foo",
      "-x",
      "-1",
      "- - 1",
      "+x",
      "2 ^ 3 ^ 2",
      "-x ^ 2",
      "x atan2 y",
      "time() - x",
      "histogram_quantile(0.9, sum by (le) (rate(x_bucket[5m])))",
      "label_replace(up, \"a\", \"$1\", \"b\", \"(.*)\")",
      "label_join(up, \"a\", \",\", \"b\", \"c\", \"d\")",
      "round(x)",
      "round(x, 5)",
      "day_of_week()",
      "day_of_week(x)",
      "vector(1)",
      "scalar(x) > bool 1",
      "time()",
      "pi()",
      "Inf",
      "-inf",
      "NaN",
      "0x1f",
      ".5",
      "5.",
      "1e3",
      "0755",
      "\"a string\"",
      "'single \\' quoted'",
      "x{a=`raw \\ string`}",
      "x{a=\"\\u00e9\\x41\\101\\n\"}",
      "x # a comment",
      "sum by (on, by, group_left) (x)",
      "x{on=\"a\", sum=\"b\"}",
      "start",
      "rate (x[5m])",
      "(up)",
      "((up == 0))[5m:1m]",
      "abs(x)\n+\nabs(y)",
  };
  for (const char* text : accepted) {
    SCOPED_TRACE(text);
    // The two functions must agree, so a row has to pass both.
    EXPECT_THAT(check_promql(text), Succeeds());
    EXPECT_EQ(promql_parse_error(text), std::nullopt);
  }
}

// These combine an alert condition with a vector match on the series that tell where a template is
// applied. The max by on the right side leaves one series per host, as group_left requires of that
// side; the third form gets there with topk by (host, site) (1, ...), since team may differ. The
// check does not evaluate this, it only has to accept the syntax and the types.
TEST(PromqlCheck, AcceptsTheRenderedRuleForms) {
  // Adjacent literals join into one expression, so a comma, not a line end, separates two rules.
  // The last rule has escaped quotes and backslashes inside a label value.
  const char* const rules[] = {
      "(up == 0)\n* on (host) group_left ()\n"
      "max by (host) (max_over_time(tavolin_use_applied{template=\"t\",template_version=\"v\"}[5m]))",
      "(load > on (host) group_left () max by (host) "
      "(max_over_time(tavolin_use_max_load{template=\"t\",template_version=\"v\"}[5m])))\n"
      "* on (host) group_left ()\n"
      "max by (host) (max_over_time(tavolin_use_applied{template=\"t\",template_version=\"v\"}[5m]))",
      "(rate(x[5m]) > 1)\n* on (host, site) group_left (team)\n"
      "(max by (host, site, team) "
      "(max_over_time(tavolin_use_applied{template=\"t\",template_version=\"v\"}[5m]))\n"
      "and on (host, site) topk by (host, site) (1, max by (host, site, team) "
      "(max_over_time(timestamp(tavolin_use_applied{template=\"t\",template_version=\"v\"})[5m:]))))",
      "max by (host) "
      "(max_over_time(tavolin_use_applied{template=\"a\\\"b\\\\c\",template_version=\"v\"}[5m]))\n"
      "unless on (host) max_over_time(up{job=\"a\"}[5m])",
  };
  for (const char* text : rules) {
    SCOPED_TRACE(text);
    EXPECT_THAT(check_promql(text), Succeeds());
  }
}

// A faulty text is refused with one message, and an unclosed bracket is reported where it was
// opened: in sum(up that is column 4, not the end of the text.
TEST(PromqlCheck, RefusesWithTheFirstFault) {
  // The message is compared as a substring, so a row may give the position as well or just the
  // wording that matters.
  struct Case {
    std::string text;
    std::string message;
  };
  // The rows run roughly from brackets over operators, calls, aggregations, ranges and modifiers
  // to matchers, strings and numbers. Argument counts have three wordings: an exact number for
  // rate, which takes one argument, and "at least" or "at most" for round, whose second argument
  // is optional. For the @ modifier 1e400 overflows a double, while 1e300 is a finite number that
  // is still out of range, and both get the same message.
  const Case refused[] = {
      {"", "line 1, column 1: no expression found"},
      {"  # only a comment", "no expression found"},
      {"up{", "line 1, column 3: unclosed \"{\""},
      {"up{a=\"b\"", "unclosed \"{\""},
      {"sum(up", "line 1, column 4: unclosed \"(\""},
      {"(up", "line 1, column 1: unclosed \"(\""},
      {"up)", "line 1, column 3: unexpected \")\" without a matching \"(\""},
      {"x y", "line 1, column 3: unexpected identifier \"y\""},
      {"1 > 2", "comparisons between scalars must use bool modifier"},
      {"a + bool b", "bool modifier can only be used on comparison operators"},
      {"a and bool b", "bool modifier can only be used on comparison operators"},
      {"1 and x", "set operator \"and\" not allowed in binary scalar expression"},
      {"a and on (x) group_left b", "no grouping allowed for \"and\" operation"},
      {"a * on (x) group_left (x) b", "label \"x\" must not occur in on and group clause at once"},
      {"1 + on (x) a", "vector matching only allowed between instant vectors"},
      {"x[5m] + 1", "binary expression must contain only scalar and instant vector types"},
      {"\"a\" + 1", "binary expression must contain only scalar and instant vector types"},
      {"rate(x)", "expected type range vector in call to function \"rate\", got instant vector"},
      {"abs(\"a\")", "expected type instant vector in call to function \"abs\", got string"},
      {"rate(x[5m], 1)", "expected 1 argument(s) in call to \"rate\", got 2"},
      {"round()", "expected at least 1 argument(s) in call to \"round\", got 0"},
      {"round(x, 1, 2)", "expected at most 2 argument(s) in call to \"round\", got 3"},
      {"label_join(x, \"a\")", "expected at least 3 argument(s)"},
      {"foo(x)", "line 1, column 1: unknown function \"foo\""},
      {"limitk(1, x)", "unknown function \"limitk\""},
      {"foo:bar(x)", "unexpected \"(\""},
      {"sum()", "no arguments for aggregate expression provided"},
      {"topk(x)", "wrong number of arguments for aggregate expression provided, expected 2, got 1"},
      {"sum(1, x)", "expected 1, got 2"},
      {"count_values(1, x)", "expected type string in aggregation parameter, got scalar"},
      {"topk(\"a\", x)", "expected type scalar in aggregation parameter, got string"},
      {"sum(x[5m])", "expected type instant vector in aggregation expression, got range vector"},
      {"sum", "unexpected end of input in aggregation"},
      {"sum(x) by", "unexpected end of input in grouping, expected \"(\""},
      {"sum by (a:b) (x)", "unexpected identifier \"a:b\" in grouping, expected label name"},
      {"sum by (inf) (x)", "unexpected number \"inf\" in grouping"},
      {"x[5m][5m]", "ranges only allowed for vector selectors"},
      {"(x)[5m]", "ranges only allowed for vector selectors"},
      {"rate(x[5m])[5m]", "ranges only allowed for vector selectors"},
      {"x[5m][5m:]", "subquery is only allowed on instant vector, got range vector"},
      {"x offset 5m [5m]", "no offset modifiers allowed before range"},
      {"x @ 1 [5m]", "no @ modifiers allowed before range"},
      {"x offset 5m offset 1m", "offset may not be set multiple times"},
      {"x @ 1 @ 2", "@ <timestamp> may not be set multiple times"},
      {"sum(x) offset 5m", "offset modifier must be preceded by an instant vector selector"},
      {"1 @ 5", "@ modifier must be preceded by an instant vector selector"},
      {"x @ start", "unexpected end of input in @ modifier, expected \"(\""},
      {"x @ 1e400", "timestamp out of bounds for @ modifier"},
      {"x @ 1e300", "timestamp out of bounds for @ modifier"},
      {"x[0s]", "duration must be greater than 0"},
      {"x[5m:0s]", "duration must be greater than 0"},
      {"x[0]", "duration must be greater than 0"},
      {"x[5m1h]", "invalid duration \"5m1h\""},
      {"x[1.5h]", "invalid duration \"1.5h\""},
      {"x[1hs]", "invalid duration \"1hs\""},
      {"x[5x]", "bad number or duration \"5x\""},
      {"x[5m", "unclosed \"[\""},
      {"x[5m:", "unclosed \"[\""},
      {"x[]", "unexpected \"]\" in range, expected duration"},
      {"x[5m:1m:1m]", "unexpected \":\" in subquery, expected \"]\""},
      {"5m", "unexpected duration \"5m\""},
      {"x offset", "unexpected end of input in offset, expected duration"},
      {"{}", "line 1, column 1: vector selector must contain at least one non-empty matcher"},
      {"{a=\"\"}", "vector selector must contain at least one non-empty matcher"},
      {"{a=~\".*\"}", "vector selector must contain at least one non-empty matcher"},
      {"{a!~\"x\"}", "vector selector must contain at least one non-empty matcher"},
      {"x{a=~\"(\"}", "invalid regular expression \"(\": missing )"},
      {"x{a!~\"[z-a]\"}", "invalid regular expression \"[z-a]\""},
      {"up{__name__=\"x\"}", "metric name must not be set twice: \"up\" or \"x\""},
      {"x{a=1}", "unexpected number \"1\" in label matching, expected string"},
      {"x{a:b=\"c\"}", "unexpected \":\" in label matching"},
      {"x{a}", "unexpected \"}\" in label matching, expected \"=\", \"!=\", \"=~\" or \"!~\""},
      {"x{a=\"b\" c=\"d\"}", "expected \",\" or \"}\""},
      {"x{a=\"b\\q\"}", "unknown escape sequence \"\\\\q\""},
      {"x{a='b\\\"'}", "unknown escape sequence"},
      {"x{a=\"\\x4\"}", "escape sequence not terminated"},
      {"x{a=\"\\ud800\"}", "escape sequence is an invalid Unicode code point"},
      {"x{a=\"b}", "unterminated quoted string"},
      {"x{a=\"b\nc\"}", "unterminated quoted string"},
      {"x{a=`b}", "unterminated raw string"},
      {"-\"a\"", "unary expression only allowed on expressions of type scalar or instant vector"},
      {"-x[5m]", "unary expression only allowed"},
      {"x == = y", "unexpected \"=\""},
      {"x = y", "unexpected \"=\""},
      {"x ! y", "unexpected character \"!\""},
      {"$param.x > 1", "line 1, column 1: unexpected character \"$\""},
      {"1e400", "invalid number \"1e400\""},
      {"0x", "invalid number \"0x\""},
      {"0x1.5", "invalid number"},
      {"and", "unexpected \"and\""},
      {"x + ", "unexpected end of input"},
      {"x{a=\"\xff\"}", "expression is not valid UTF-8"},
      {"up ==\n  \u00e9)", "line 2, column 3: unexpected character \"\u00e9\""},
      {"up ==\n  x)", "line 2, column 4: unexpected \")\" without a matching \"(\""},
  };
  for (const Case& entry : refused) {
    SCOPED_TRACE(entry.text);
    EXPECT_THAT(check_promql(entry.text), FailsWith(HasSubstr(entry.message)));
    const auto error = promql_parse_error(entry.text);
    // Stops the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(*error, HasSubstr(entry.message));
  }
}

TEST(PromqlCheck, ReportsPlacesOnTheirLine) {
  EXPECT_THAT(check_promql("(up == 0)\n* on (host) group_left ()\nmax by (host) (max_over_time(x[5m])"),
              FailsWith("line 3, column 15: unclosed \"(\""));
}

// Nesting is counted in levels of the expression, not just in parentheses, so unary signs and
// powers are tried as well.
TEST(PromqlCheck, BoundsNestingAndSize) {
  // Ten past the limit, so the outcome does not hang on how the innermost operand is counted.
  const std::size_t depth = kMaxPromqlDepth + 10;
  EXPECT_THAT(check_promql(std::string(depth, '(') + "1" + std::string(depth, ')')),
              FailsWith(HasSubstr("expression nests deeper than 256 levels")));
  // Each sign takes the rest of the text as its operand and so adds a level.
  EXPECT_THAT(check_promql(std::string(depth, '-') + "1"), FailsWith(HasSubstr("nests deeper")));
  std::string powers = "x";
  // The power operator is right-associative: x^x^x reads as x^(x^x), one level deeper with each
  // operator.
  for (std::size_t index = 0; index < depth; ++index) powers += "^x";
  EXPECT_THAT(check_promql(powers), FailsWith(HasSubstr("nests deeper")));
  // Left-associative chains do not nest.
  std::string sums = "x";
  // Ten times the depth that was refused above, to show that the length of a flat sum does not
  // count towards the limit.
  for (std::size_t index = 0; index < 10 * depth; ++index) sums += "+x";
  EXPECT_THAT(check_promql(sums), Succeeds());
  // Nesting that stays well below the limit must keep working.
  EXPECT_THAT(check_promql(std::string(100, '(') + "1" + std::string(100, ')')), Succeeds());

  // One byte over the limit. The text is nothing but blanks, which would otherwise give "no
  // expression found", so the message also shows that the size is checked first.
  EXPECT_THAT(check_promql(std::string(kMaxPromqlBytes + 1, ' ')),
              FailsWith(StartsWith("expression of 16777217 bytes, the limit is 16777216")));
}

}  // namespace
}  // namespace tav::spec
