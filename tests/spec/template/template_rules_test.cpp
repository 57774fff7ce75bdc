/*
 * Runs validate_template over template bodies built in memory and compares each finding as one
 * string of code, field and message. Most cases take the sound ping_template and break one part of
 * it, so that what is reported comes from that change alone. Others start from an empty body to
 * try the vector and logstash kinds, for which different rules hold. The lists are compared in
 * order, so the order of the findings is part of what is tested.
 */
#include "spec/template/template_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/value.h"
#include "spec/objects/document.h"

namespace tav::spec {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "<code> <field>: <message>" of every finding.
std::vector<std::string> findings_of(const TemplateBody& body) {
  // The document wraps the same body that is validated below and gives the check a name and kind
  // to work with.
  const SpecDocument document{SpecKind::Template, Metadata{"ping", "ops", std::nullopt, {}}, body};
  Validation check("templates/ping.toml", document);
  validate_template(check, body);
  std::vector<std::string> lines;
  // The move lets take_findings hand over the list; check is not used again afterwards.
  for (const Finding& finding : std::move(check).take_findings()) {
    // The file comes from the path given to the check. The body was not read from a text, so there
    // is no line to report.
    EXPECT_EQ(finding.file, "templates/ping.toml");
    EXPECT_FALSE(finding.line.has_value());
    // A finding without a field shows "-", which keeps the two apart in the compared string.
    lines.push_back(finding.code + " " + finding.field.value_or("-") + ": " + finding.message);
  }
  return lines;
}

Param declared_param(ParamType type) {
  Param param;
  param.type = type;
  return param;
}

// Sets the alert mark that lets an alert's expression use the parameter as $param.<name>. Number
// is the default type because alert parameters must be numeric.
Param alert_param(ParamType type = ParamType::Number) {
  Param param = declared_param(type);
  param.alert = true;
  return param;
}

// The options default to an empty object, not to null, so an instance made without arguments is
// valid as it stands.
TemplateInstance instance(std::optional<ForEach> for_each = std::nullopt,
                          json::Value options = json::Value::object()) {
  TemplateInstance result;
  result.for_each = std::move(for_each);
  result.instance.options = std::move(options);
  return result;
}

// A sound telegraf template: a list parameter, one instance over it, a use tag.
TemplateBody ping_template() {
  TemplateBody body;
  body.agent_kind = core::AgentKind::Telegraf;
  // With useTag set, a case can add alerts without a further finding, and the name "service" is
  // taken for forEach tags.
  body.use_tag = "service";
  body.params["hosts"] = declared_param(ParamType::List);
  body.instances["inputs.ping"] = instance(ForEach{"hosts", "host_name"});
  return body;
}

// Takes expr and absent separately so that a case can set one, both or neither; exactly one is
// valid. The durations are valid and stay so unless a case overwrites them.
Alert alert_of(std::optional<std::string> expr, std::optional<std::string> absent = std::nullopt) {
  Alert alert;
  alert.expr = std::move(expr);
  alert.absent = std::move(absent);
  alert.window = "5m";
  alert.for_duration = "10m";
  return alert;
}

TEST(ValidateTemplate, AcceptsASoundTemplate) {
  TemplateBody body = ping_template();
  // The alert below refers to maxLoss, which is accepted because the parameter is marked for
  // alerts.
  body.params["maxLoss"] = alert_param();
  body.alerts["PacketLoss"] = alert_of("ping_percent_packet_loss > $param.maxLoss");
  // The second alert uses absent in place of expr, so both valid forms are covered.
  body.alerts["Silent"] = alert_of(std::nullopt, "ping_result_code");
  EXPECT_THAT(findings_of(body), IsEmpty());
}

TEST(ValidateTemplate, ReportsAMissingInstanceOnlyOnce) {
  // An empty body breaks just the rule on instances; the other rules stay silent about what is not
  // there.
  TemplateBody body;
  EXPECT_THAT(findings_of(body),
              ElementsAre("template.no_instances spec.instances: a template needs at least one instance"));
}

TEST(ValidateTemplate, JudgesParameters) {
  TemplateBody body = ping_template();
  body.params["9lives"] = declared_param(ParamType::String);
  // Names may have 63 characters: the one with 64 is refused with the same message as a bad
  // character, while the next one passes.
  body.params[std::string(64, 'a')] = declared_param(ParamType::String);
  body.params[std::string(63, 'b')] = declared_param(ParamType::String);
  Param required = declared_param(ParamType::Integer);
  // Two independent faults in one parameter: the default has the wrong type, and a required
  // parameter may not have a default at all. Both are reported.
  required.required = true;
  required.default_value = "x";
  body.params["req"] = required;
  Param valued = declared_param(ParamType::Integer);
  // Allowed values on an integer are refused, while the same list on the string parameter below is
  // fine.
  valued.values = {"a"};
  body.params["valued"] = valued;
  Param strings = declared_param(ParamType::String);
  strings.values = {"a"};
  body.params["strings"] = strings;
  EXPECT_THAT(
      findings_of(body),
      ElementsAre("template.param_name spec.params.9lives: parameter name \"9lives\" must match "
                  "[A-Za-z][A-Za-z0-9_]*",
                  "template.param_name spec.params." + std::string(64, 'a') + ": parameter name \"" +
                      std::string(64, 'a') + "\" must match [A-Za-z][A-Za-z0-9_]*",
                  "template.param_default spec.params.req: default of req: expected a integer",
                  "template.param_default spec.params.req: parameter req is required and has a default",
                  "template.param_values spec.params.valued: values are for string parameters (valued)"));
}

TEST(ValidateTemplate, JudgesAlertParametersAndTheirMarkers) {
  TemplateBody body;
  // Vector is chosen so that the rule against alert parameters outside telegraf shows up next to
  // the other faults.
  body.agent_kind = core::AgentKind::Vector;
  body.instances["sinks.s3.main"] = instance();
  body.params["maxValue"] = alert_param(ParamType::String);
  // maxValue and max_value lead to the same marker field, so the second one is reported as a
  // repeat, even though the first is itself refused for its type.
  body.params["max_value"] = alert_param();
  EXPECT_THAT(
      findings_of(body),
      ElementsAre(
          "template.alert_param spec.params.maxValue: alert parameter maxValue must be an integer or "
          "number",
          "template.alerts_telegraf spec.params.maxValue: alert parameters are for telegraf templates",
          "template.alerts_telegraf spec.params.max_value: alert parameters are for telegraf templates",
          "template.alert_param spec.params.max_value: alert parameter max_value repeats or reserves a "
          "marker field"));
  TemplateBody applied = ping_template();
  // No other alert parameter exists here to be repeated, so the finding comes from the name itself
  // being reserved, in spite of its capital letter.
  applied.params["Applied"] = alert_param(ParamType::Integer);
  EXPECT_THAT(findings_of(applied),
              ElementsAre("template.alert_param spec.params.Applied: alert parameter Applied "
                          "repeats or reserves a marker field"));
}

TEST(ValidateTemplate, JudgesInstanceKeysAndNames) {
  TemplateBody telegraf = ping_template();
  // The key is well formed, and settings is a known section, but a template may not hold such an
  // instance.
  telegraf.instances["settings.agent"] = instance();
  // The section is compared with its case. The forEach names an unknown parameter as well, yet
  // this is not reported: a bad key ends the checks of that instance.
  telegraf.instances["Inputs.x"] = instance(ForEach{"nope", "host"});
  EXPECT_THAT(
      findings_of(telegraf),
      ElementsAre(
          "spec.instance_key spec.instances.\"Inputs.x\": instance key \"Inputs.x\": section must be "
          "one of inputs, outputs, processors, aggregators, secretstores, settings",
          "template.settings spec.instances.\"settings.agent\": templates hold no settings instances"));
  TemplateBody vector;
  vector.agent_kind = core::AgentKind::Vector;
  // Vector needs three parts in a key, because the name becomes part of the component id;
  // inputs.ping with two is enough for telegraf.
  vector.instances["sinks.s3"] = instance();
  vector.instances["sinks.s3.marker"] = instance();
  vector.instances["sinks.s3.marker-1"] = instance();
  // Only the exact name marker and names that begin with "marker-" are reserved, so markers is
  // accepted.
  vector.instances["sinks.s3.markers"] = instance();
  EXPECT_THAT(
      findings_of(vector),
      ElementsAre(
          "template.vector_name spec.instances.\"sinks.s3\": sinks.s3: vector template instances are "
          "named (<section>.<type>.<name>), the name joins the component id",
          "template.reserved_name spec.instances.\"sinks.s3.marker\": sinks.s3.marker: instance names "
          "marker and marker-\u2026 are reserved",
          "template.reserved_name spec.instances.\"sinks.s3.marker-1\": sinks.s3.marker-1: instance "
          "names marker and marker-\u2026 are reserved"));
}

TEST(ValidateTemplate, JudgesForEachParametersAndTags) {
  TemplateBody body = ping_template();
  body.params["name"] = declared_param(ParamType::String);
  // Neither of these two sets a tag, which leaves the parameter as the only thing to judge: one is
  // not declared, the other is a string and not a list.
  body.instances["inputs.a"] = instance(ForEach{"nope", std::nullopt});
  body.instances["inputs.b"] = instance(ForEach{"name", std::nullopt});
  EXPECT_THAT(
      findings_of(body),
      ElementsAre(
          "template.unknown_param spec.instances.\"inputs.a\": inputs.a: forEach names no parameter "
          "\"nope\"",
          "template.for_each spec.instances.\"inputs.b\": inputs.b: forEach parameter name is not a list"));
  // Each tag fails for its own reason: host and template are reserved, __x begins with two
  // underscores, service is already the useTag of ping_template, and 1x begins with a digit.
  for (const char* tag : {"host", "template", "__x", "service", "1x"}) {
    SCOPED_TRACE(tag);
    TemplateBody tagged = ping_template();
    tagged.instances["inputs.ping"].for_each->tag = tag;
    EXPECT_THAT(
        findings_of(tagged),
        ElementsAre(
            "template.tag spec.instances.\"inputs.ping\": inputs.ping: invalid or reserved forEach tag "
            "\"" +
            std::string(tag) + "\""));
  }
  TemplateBody underscore = ping_template();
  // A single underscore is a valid tag; the refusal above is for the double one.
  underscore.instances["inputs.ping"].for_each->tag = "_";
  EXPECT_THAT(findings_of(underscore), IsEmpty());
}

TEST(ValidateTemplate, RequiresOneParameterAndTagForEveryTaggedForEach) {
  TemplateBody same = ping_template();
  // Eleven instances in all, with the one from ping_template, share one parameter and tag, so
  // their number raises no finding.
  for (int index = 0; index < 10; ++index) {
    same.instances["inputs.p" + std::to_string(index)] = instance(ForEach{"hosts", "host_name"});
  }
  EXPECT_THAT(findings_of(same), IsEmpty());
  TemplateBody differing = ping_template();
  // Both node and other differ from host_name, but the rule is about the template as a whole and
  // is reported once, at spec.instances.
  differing.instances["inputs.a"] = instance(ForEach{"hosts", "node"});
  differing.instances["inputs.b"] = instance(ForEach{"hosts", "other"});
  EXPECT_THAT(findings_of(differing),
              ElementsAre("template.for_each spec.instances: every tagged forEach of a "
                          "template names the same parameter and tag"));
}

TEST(ValidateTemplate, JudgesReferencesInsideTheOptions) {
  TemplateBody body = ping_template();
  // The walk goes into tables and lists at any depth used here. In urls the unknown x occurs twice
  // and is reported twice. The table in walked has a further key, so it is no reference: its x is
  // ignored, but the reference to y inside it is found. The entries fine and tags are valid for
  // telegraf.
  body.instances["inputs.a"] =
      instance(std::nullopt,
               {{"urls", json::Value::array({{{"param", "x"}}, {{"param", "x"}, {"format", "{}:8080"}}})},
                {"deep", {{"list", json::Value::array({json::Value::array({{{"each", true}}})})}}},
                {"walked", {{"param", "x"}, {"note", {{"param", "y"}}}}},
                {"fine", {{"param", "hosts"}}},
                {"component", {{"component", "inputs.ping"}}},
                {"tags", {{"tagKeys", json::Value::array({"a"})}}}});
  const std::string field = "template.reference spec.instances.\"inputs.a\": inputs.a: ";
  // The findings follow the option keys in sorted order: component, deep, urls, walked.
  EXPECT_THAT(findings_of(body),
              ElementsAre(field + "component references are for vector and logstash templates",
                          field + "{ each = true } needs forEach", field + "no parameter \"x\"",
                          field + "no parameter \"x\"", field + "no parameter \"y\""));
}

TEST(ValidateTemplate, JudgesComponentAndTagKeyReferencesByAgentKind) {
  TemplateBody body;
  body.agent_kind = core::AgentKind::Logstash;
  body.params["hosts"] = declared_param(ParamType::List);
  body.instances["filter.a.b"] = instance();
  // An instance with forEach stands for several components, so a reference to its key has no
  // single target and is refused like an unknown one.
  body.instances["filter.c.d"] = instance(ForEach{"hosts", std::nullopt});
  // The entry plain names the same unknown component as none, but its format key makes it an
  // ordinary table, so it raises nothing.
  body.instances["output.e.f"] =
      instance(std::nullopt, {{"ok", {{"component", "filter.a.b"}}},
                              {"each", {{"component", "filter.c.d"}}},
                              {"none", {{"component", "filter.x.y"}}},
                              {"keys", {{"tagKeys", json::Value::array({"a"})}}},
                              {"plain", {{"component", "filter.x.y"}, {"format", "y"}}}});
  const std::string field = "template.reference spec.instances.\"output.e.f\": output.e.f: ";
  EXPECT_THAT(findings_of(body),
              ElementsAre(field + "component \"filter.c.d\" is no instance of the template without forEach",
                          field + "tagKeys is for telegraf templates",
                          field + "component \"filter.x.y\" is no instance of the template without forEach"));
}

TEST(ValidateTemplate, JudgesTheUseTag) {
  TemplateBody body;
  body.agent_kind = core::AgentKind::Vector;
  // The name is judged even though useTag is not allowed for vector, so both findings appear.
  body.use_tag = "host";
  body.instances["sinks.s3.main"] = instance();
  EXPECT_THAT(findings_of(body),
              ElementsAre("template.tags_telegraf spec.useTag: useTag is for telegraf templates",
                          "template.tag spec.useTag: invalid or reserved useTag \"host\""));
}

TEST(ValidateTemplate, ReportsAlertsWhereTheTemplateCannotHaveThemOnce) {
  TemplateBody no_tag = ping_template();
  no_tag.use_tag.reset();
  // This alert has a bad name and neither expr nor absent. Once the template cannot have alerts,
  // the single alerts are not judged, and one finding is left.
  no_tag.alerts["bad name"] = alert_of(std::nullopt);
  EXPECT_THAT(findings_of(no_tag),
              ElementsAre("template.use_tag spec.useTag: a template with alerts sets useTag: its "
                          "alerts tell the uses apart by it"));
  TemplateBody vector;
  vector.agent_kind = core::AgentKind::Vector;
  vector.instances["sinks.s3.main"] = instance();
  vector.alerts["bad name"] = alert_of(std::nullopt);
  EXPECT_THAT(findings_of(vector),
              ElementsAre("template.alerts_telegraf spec.alerts: alerts are for telegraf templates"));
}

TEST(ValidateTemplate, JudgesEachAlert) {
  TemplateBody body = ping_template();
  // Declared as a number but without the alert mark, so $param.limit in an alert is refused
  // although the parameter exists.
  body.params["limit"] = declared_param(ParamType::Number);
  body.alerts["highCpu"] = alert_of("cpu > 1");
  body.alerts["Both"] = alert_of("x", "y");
  Alert durations = alert_of("x");
  // The bad window is reported twice, once as a duration and once by the PromQL check, which meets
  // it in the expression.
  durations.window = "5x";
  // An empty duration is a fault, not the same as leaving it out.
  durations.for_duration = "";
  body.alerts["Durations"] = durations;
  Alert labels = alert_of("x");
  // A label name may begin neither with a digit nor with two underscores. The value, here a tab,
  // raises no finding.
  labels.labels = {{"__name", "v"}, {"1x", "v"}, {"ok", "\t"}};
  body.alerts["Labels"] = labels;
  // The same parameter is used twice and gives two findings, one for each use.
  body.alerts["Params"] = alert_of("x > $param.limit or y < $param.limit");
  body.alerts["Syntax"] = alert_of("rate(x[$window]");
  const auto findings = findings_of(body);
  // Guards the indexing below. The ten are one for Both, three for Durations, two each for Labels
  // and Params, and one each for Syntax and highCpu.
  ASSERT_EQ(findings.size(), 10u);
  EXPECT_EQ(findings[0], "template.alert spec.alerts.Both: alert Both has either expr or absent");
  EXPECT_EQ(findings[1],
            "spec.invalid_duration spec.alerts.Durations.window: alert Durations: invalid window \"5x\"");
  EXPECT_EQ(findings[2],
            "spec.invalid_duration spec.alerts.Durations.for: alert Durations: invalid for \"\"");
  // The position lies far beyond the one-character expression "x", so it counts within the larger
  // query that is built around the alert.
  EXPECT_EQ(findings[3],
            "template.promql spec.alerts.Durations: alert Durations: line 3, column 105: bad number or "
            "duration \"5x\"");
  // The labels come out in sorted order, with 1x ahead of __name.
  EXPECT_EQ(findings[4], "template.alert_label spec.alerts.Labels: alert Labels: invalid label \"1x\"");
  EXPECT_EQ(findings[5], "template.alert_label spec.alerts.Labels: alert Labels: invalid label \"__name\"");
  EXPECT_EQ(findings[6],
            "template.alert_param spec.alerts.Params: alert Params: $param.limit is no alert parameter");
  EXPECT_EQ(findings[7],
            "template.alert_param spec.alerts.Params: alert Params: $param.limit is no alert parameter");
  EXPECT_EQ(findings[8],
            "template.promql spec.alerts.Syntax: alert Syntax: line 1, column 1: unclosed \"(\"");
  // Alert names sort by character code, so the small h puts highCpu behind all the capitalised
  // names.
  EXPECT_EQ(findings[9],
            "template.alert_name spec.alerts.highCpu: alert name \"highCpu\" must match "
            "[A-Z][A-Za-z0-9_]*");
}

TEST(ClassifyReference, TellsReferencesFromOrdinaryTables) {
  using Kind = TemplateReference::Kind;
  EXPECT_EQ(classify_reference({{"param", "a"}, {"format", "{}:1"}}),
            (TemplateReference{Kind::Param, "a", "{}:1"}));
  // A format that is not a string does not stop the table from being a reference; the format is
  // left out of the result.
  EXPECT_EQ(classify_reference({{"param", "a"}, {"format", 1}}),
            (TemplateReference{Kind::Param, "a", std::nullopt}));
  // Kinds that name nothing, each and tagKeys, leave the name empty.
  EXPECT_EQ(classify_reference({{"each", true}}), (TemplateReference{Kind::Each, "", std::nullopt}));
  EXPECT_EQ(classify_reference({{"component", "x"}}),
            (TemplateReference{Kind::Component, "x", std::nullopt}));
  EXPECT_EQ(classify_reference({{"tagKeys", json::Value::array()}}),
            (TemplateReference{Kind::TagKeys, "", std::nullopt}));
  // One wrong detail makes each of these ordinary data and not a fault: a name that is no string,
  // a foreign key, each set to false, a format where only param may have one, tagKeys without a
  // list, a value that is no table, and an empty table.
  for (const json::Value& table :
       {json::Value{{"param", 3}}, json::Value{{"param", "a"}, {"other", 1}}, json::Value{{"each", false}},
        json::Value{{"component", "x"}, {"format", "y"}}, json::Value{{"tagKeys", "a"}}, json::Value("param"),
        json::Value::object()}) {
    SCOPED_TRACE(json::write_compact(table));
    EXPECT_EQ(classify_reference(table), std::nullopt);
  }
}

}  // namespace
}  // namespace tav::spec
