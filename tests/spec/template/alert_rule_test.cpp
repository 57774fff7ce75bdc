/*
 * Checks the PromQL text rendered for a template's alert, mostly character by character, and feeds
 * many results to the PromQL parser to show that they are also valid. A rule joins the alert's
 * expression, or its absence text, with a series telling where the template is in use. The tests
 * vary what shapes that join: the window, the use tag, the first repeated instance, parameter
 * references and extra labels. The conversion of parameter names to metric names is tested last.
 */
#include "spec/template/alert_rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spec/promql/promql.h"

namespace tav::spec {
namespace {

using ::testing::HasSubstr;

// Fits only template "t", version "v", a window of 5m and grouping by host alone; tests with a use
// tag spell out their own text.
constexpr std::string_view kPresence =
    "max by (host) (max_over_time(tavolin_use_applied{template=\"t\",template_version=\"v\"}[5m]))";

Alert expression_alert(std::string expr, std::string window = "5m") {
  Alert alert;
  alert.expr = std::move(expr);
  alert.window = std::move(window);
  // The exact matches below contain no 10m: this duration does not enter the rendered expression.
  alert.for_duration = "10m";
  return alert;
}

TemplateBody tagged_template() {
  TemplateBody body;
  body.use_tag = "site";
  // This instance has no for-each and is passed over when the grouping labels are picked, so
  // "disk" comes from the second instance.
  body.instances["inputs.cpu"] = TemplateInstance{};
  body.instances["inputs.disk"].for_each = ForEach{"disks", "disk"};
  body.instances["inputs.mem"].for_each = ForEach{"mems", "mem"};  // only the first tagged one counts
  return body;
}

TEST(RenderAlertRule, JoinsTheExpressionWithThePresenceOfTheUses) {
  // The blank and the line break around the expression are trimmed. The parentheses matter because
  // * binds tighter than == in PromQL, so without them the join would apply to the 0 alone.
  const std::string rule = render_alert_rule("t", "v", TemplateBody{}, expression_alert(" up == 0\n"), {});
  EXPECT_EQ(rule, "(up == 0)\n* on (host) group_left ()\n" + std::string(kPresence));
  EXPECT_EQ(promql_parse_error(rule), std::nullopt);
}

TEST(RenderAlertRule, GroupsByHostTheUseTagAndTheFirstTaggedForEach) {
  const std::string rule = render_alert_rule("t", "v", tagged_template(), expression_alert("up == 0"), {});
  EXPECT_EQ(
      rule,
      "(up == 0)\n* on (host, site, disk) group_left ()\n"
      "max by (host, site, disk) (max_over_time(tavolin_use_applied{template=\"t\",template_version=\"v\"}"
      "[5m]))");
  EXPECT_EQ(promql_parse_error(rule), std::nullopt);
}

TEST(RenderAlertRule, ReplacesTheWindowAndEveryParameterReference) {
  const std::string rule = render_alert_rule(
      "t", "v", TemplateBody{},
      expression_alert("rate(x[$window]) > $param.maxLoad and delta(y[$window]) < $param.maxLoad"), {});
  // The lookup begins with its matching clause because it takes the place of the reference right
  // after the comparison operator. The parameter maxLoad is looked up in the metric
  // tavolin_use_max_load.
  const std::string lookup =
      "on (host) group_left () max by (host) "
      "(max_over_time(tavolin_use_max_load{template=\"t\",template_version=\"v\"}[5m]))";
  EXPECT_EQ(rule, "(rate(x[5m]) > " + lookup + " and delta(y[5m]) < " + lookup +
                      ")\n* on (host) group_left ()\n" + std::string(kPresence));
  EXPECT_EQ(promql_parse_error(rule), std::nullopt);
}

TEST(RenderAlertRule, RendersAnEmptyReferenceMechanically) {
  // Nothing follows the dot, so the metric name ends after its prefix; rendering does not refuse
  // it.
  const std::string rule = render_alert_rule("t", "v", TemplateBody{}, expression_alert("x > $param."), {});
  EXPECT_THAT(rule, HasSubstr("max_over_time(tavolin_use_{template="));
}

// When an absence text is set, the expression is ignored and the rule yields hosts that use the
// template but lack the series within the window. "$window" is not replaced in that text, so the
// parser is given a version without it.
TEST(RenderAlertRule, KeepsTheAbsenceTextAsWritten) {
  Alert alert = expression_alert("ignored > $param.x");
  alert.absent = "up{job=\"a\"}[$window]";
  const std::string rule = render_alert_rule("t", "v", TemplateBody{}, alert, {});
  EXPECT_EQ(rule, std::string(kPresence) + "\nunless on (host) max_over_time(up{job=\"a\"}[$window][5m])");
  alert.absent = "up{job=\"a\"}";
  EXPECT_EQ(promql_parse_error(render_alert_rule("t", "v", TemplateBody{}, alert, {})), std::nullopt);
}

TEST(RenderAlertRule, TakesTheLatestPresenceWhenExtraLabelsAreCarried) {
  // "host" and "site" are dropped because they already group the rule, while the repeated "team"
  // is kept as given.
  const std::vector<std::string> extra = {"team", "host", "site", "team"};
  const std::string rule = render_alert_rule("t", "v", tagged_template(), expression_alert("up == 0"), extra);
  const std::string selector = "{template=\"t\",template_version=\"v\"}";
  // If an extra label changes within the window, old and new series would both match one host, and
  // group_left needs a single series on that side. topk therefore keeps the one with the latest
  // timestamp per group. The colon in [5m:] makes a subquery, needed because timestamp() is not a
  // plain selector.
  EXPECT_EQ(rule,
            "(up == 0)\n* on (host, site, disk) group_left (team, team)\n"
            "(max by (host, site, disk, team, team) (max_over_time(tavolin_use_applied" +
                selector +
                "[5m]))\n"
                "and on (host, site, disk, team, team) topk by (host, site, disk) (1, max by (host, site, "
                "disk, team, "
                "team) (max_over_time(timestamp(tavolin_use_applied" +
                selector + ")[5m:]))))");
  const std::vector<std::string> one_extra = {"team"};
  EXPECT_EQ(promql_parse_error(
                render_alert_rule("t", "v", tagged_template(), expression_alert("up == 0"), one_extra)),
            std::nullopt);
}

TEST(RenderAlertRule, EscapesTheTemplateNameAndVersionInTheSelector) {
  const std::string rule = render_alert_rule("a\"b\\c", "1\"", TemplateBody{}, expression_alert("up"), {});
  // Quotes and backslashes gain a backslash each; a bare quote would end the label value early.
  EXPECT_THAT(rule, HasSubstr("{template=\"a\\\"b\\\\c\",template_version=\"1\\\"\"}"));
  EXPECT_EQ(promql_parse_error(rule), std::nullopt);
}

TEST(SnakeCaseName, LowersUpperCaseLettersWithAnUnderscoreBeforeAllButTheFirst) {
  // Each capital is split off by itself, so "ABC" becomes "a_b_c", and an underscore already
  // present does not save the added one: "a__B" gets three. Only ASCII capitals change; the
  // accented capital stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"maxValue", "max_value"},
      {"MaxValue", "max_value"},
      {"ABC", "a_b_c"},
      {"max_value", "max_value"},
      {"a__B", "a___b"},
      {"\u00c9t\u00e9X", "\u00c9t\u00e9_x"},
      {"", ""},
  };
  for (const auto& [name, snake] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(snake_case_name(name), snake);
  }
}

}  // namespace
}  // namespace tav::spec
