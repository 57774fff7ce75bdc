/*
 * Checks how a test's declared parameters and secrets become plain values, first for a whole test
 * through resolve_test_params, then for single names through find_settable_param,
 * resolve_param_text and set_param_from_text. Most cases start from param_browser_test or an empty
 * test, add declarations and sources, and compare the flattened findings as whole strings. Because
 * those lists are compared in order, the wording, the number and the order of findings are all
 * fixed here. The cases share no state; each builds its own test, environment and sources.
 */
#include "spec/template/param_resolution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/quote.h"
#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Inside a test body `Test` names the fixture's base class.
using SpecTest = tav::spec::Test;

// Leaves the allowed values unset, so a case built with it turns on type, requiredness and default
// alone.
Param declared(ParamType type, bool required = false,
               std::optional<json::Value> default_value = std::nullopt) {
  Param param;
  param.type = type;
  param.required = required;
  param.default_value = std::move(default_value);
  return param;
}

// "code: message" of every finding, or "resolved" when there is none.
std::vector<std::string> findings_of(const Result<ResolvedParams, std::vector<Finding>>& result) {
  // The word "resolved" keeps success apart from a failure that carries an empty list, which would
  // come back as an empty vector.
  if (result) return {"resolved"};
  std::vector<std::string> lines;
  for (const Finding& finding : result.error()) {
    // Findings of the resolution carry no position of their own, so the message itself has to name
    // the parameter, secret or field.
    EXPECT_FALSE(finding.field || finding.file || finding.line) << finding.message;
    lines.push_back(finding.code + ": " + finding.message);
  }
  return lines;
}

// By default the start URL refers to a parameter "url" that is not declared here. A case must add
// it to params, or pass a literal start URL, before it can resolve.
SpecTest param_browser_test(ParamRef start_url = ParamRef::parameter("url")) {
  SpecTest test;
  test.browser = TestBrowser{};
  test.browser->start_url = std::move(start_url);
  return test;
}

TEST(ResolveTestParams, ResolvesAnEmptyTestToNothing) {
  const auto resolved = resolve_test_params(SpecTest{}, nullptr, {});
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved.value(), ResolvedParams{});
}

// All four sources hold a different value for p. Removing the strongest one after each check shows
// which source comes next.
TEST(ResolveTestParams, TakesTheRequestThenParamsThenTheEnvironmentThenTheDefault) {
  SpecTest test;
  test.params["p"] = declared(ParamType::String, false, "default");
  Environment environment;
  environment.values["p"] = "environment";
  ParamSources sources{.request = {{"p", "request"}}, .params = {{"p", "params"}}};
  // The lambda captures sources by reference, so each clear() below takes effect in the next call.
  // An error turns into "failed", which equals none of the expected values.
  const auto value_of = [&](const Environment* env) {
    const auto resolved = resolve_test_params(test, env, sources);
    return resolved ? resolved.value().params.at("p").get<std::string>() : "failed";
  };
  EXPECT_EQ(value_of(&environment), "request");
  sources.request.clear();
  EXPECT_EQ(value_of(&environment), "params");
  sources.params.clear();
  EXPECT_EQ(value_of(&environment), "environment");
  // A null environment is a valid argument and counts as one without values, so the default is
  // what remains.
  EXPECT_EQ(value_of(nullptr), "default");
}

TEST(ResolveTestParams, RefusesRequestValuesForSecretsAndTargetParameters) {
  SpecTest test = param_browser_test();
  // The start URL refers to url, and this is what makes url a target parameter that a request may
  // not set, although it is declared like an ordinary one.
  test.params["url"] = declared(ParamType::String, false, "https://shop.example");
  test.secrets["token"] = TestSecret::reference("api");
  // Three request values give two findings: token and url are refused, while stranger, which the
  // test does not declare, is passed over in silence.
  const ParamSources sources{.request = {{"token", "x"}, {"url", "https://other.example"}, {"stranger", 1}}};
  EXPECT_THAT(
      findings_of(resolve_test_params(test, nullptr, sources)),
      ElementsAre("param.not_settable: token is a secret of the test; only its environment sets it",
                  "param.not_settable: parameter url is part of the test's target; only its environment or "
                  "suite sets it"));
  // Without those, the request's stranger is ignored and the target parameter takes its default.
  const auto resolved = resolve_test_params(test, nullptr, ParamSources{.request = {{"stranger", 1}}});
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved.value().browser->start_url, "https://shop.example");
  // The one entry is url, so the ignored stranger does not leak into the resolved parameters.
  EXPECT_EQ(resolved.value().params.size(), 1u);
  // A secret that has its own reference resolves without an environment.
  EXPECT_EQ(resolved.value().secrets.at("token"), "api");
}

TEST(ResolveTestParams, ReportsAMissingValueOnceAndAnUnsetOptionalThroughItsReference) {
  SpecTest test = param_browser_test();
  // The start URL needs this value too, but the missing value is reported at the parameter alone
  // and not a second time at the reference.
  test.params["url"] = declared(ParamType::String, /*required=*/true);
  EXPECT_THAT(findings_of(resolve_test_params(test, nullptr, {})),
              ElementsAre("param.missing: parameter url is required and has no value"));
  // Without a value an optional parameter is no fault in itself. It becomes one because startUrl
  // refers to it, so the message now begins with the field that needs the value.
  test.params["url"] = declared(ParamType::String);
  EXPECT_THAT(findings_of(resolve_test_params(test, nullptr, {})),
              ElementsAre("param.missing: startUrl: parameter url has no value"));
}

TEST(ResolveTestParams, ReportsValuesThatDoNotFitWithTheirSource) {
  SpecTest test;
  test.params["count"] = declared(ParamType::Integer);
  // A default is checked during resolution like a value from outside: the string "yes" is not
  // taken for true.
  test.params["flag"] = declared(ParamType::Boolean, false, "yes");
  Environment environment;
  environment.values["count"] = 1.5;
  EXPECT_THAT(findings_of(resolve_test_params(test, &environment, {})),
              ElementsAre("param.type: parameter count from the environment: expected a integer",
                          "param.type: parameter flag from the default: expected a boolean"));
}

TEST(ResolveTestParams, TakesSecretsFromTheEnvironmentOrTheTest) {
  SpecTest test;
  test.secrets["a"] = TestSecret::required();
  test.secrets["b"] = TestSecret::required();
  test.secrets["c"] = TestSecret::reference("default-c");
  test.secrets["d"] = TestSecret::required();
  Environment environment;
  environment.values["a"] = "plain";
  // A secret's value must be a table with secretRef and nothing else. The extra key makes b as
  // wrong as the plain string in a.
  environment.values["b"] = {{"secretRef", "x"}, {"other", 1}};
  const std::string expected_form = "expected { secretRef = \"<Secret>\" }";
  // Secret c is absent from the findings because its own reference serves when the environment has
  // no entry for it. Secret d has neither, so it is missing.
  EXPECT_THAT(findings_of(resolve_test_params(test, &environment, {})),
              ElementsAre("param.type: secret a from the environment: " + expected_form,
                          "param.type: secret b from the environment: " + expected_form,
                          "param.missing: secret d is required and its environment names no Secret"));
  environment.values["a"] = {{"secretRef", "env-a"}};
  environment.values["b"] = {{"secretRef", "env-b"}};
  environment.values["d"] = {{"secretRef", "env-d"}};
  const auto resolved = resolve_test_params(test, &environment, {});
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved.value().secrets,
            (std::map<std::string, std::string>{
                {"a", "env-a"}, {"b", "env-b"}, {"c", "default-c"}, {"d", "env-d"}}));
}

TEST(ResolveTestParams, RequiresAnHttpStartUrl) {
  // The scheme is compared with its case, so HTTPS in capitals is refused just like an empty text
  // or another scheme.
  for (const char* url : {"HTTPS://shop.example", "", "ftp://x"}) {
    SCOPED_TRACE(url);
    EXPECT_THAT(findings_of(resolve_test_params(param_browser_test(ParamRef::literal(url)), nullptr, {})),
                ElementsAre("param.start_url: startUrl " + text::quoted(url) + " is not an http(s) URL"));
  }
  // No host is asked for: the bare scheme passes this check.
  EXPECT_THAT(findings_of(resolve_test_params(param_browser_test(ParamRef::literal("http://")), nullptr, {})),
              ElementsAre("resolved"));
}

TEST(ResolveTestParams, AppendsTheChecksOfTheResolvedBrowser) {
  SpecTest test = param_browser_test(ParamRef::literal("https://shop.example"));
  // The locale comes through a parameter, so its fault can be seen only after the reference has
  // been replaced by the default "not a tag".
  test.browser->locale = ParamRef::parameter("locale");
  test.params["locale"] = declared(ParamType::String, false, "not a tag");
  const auto findings = findings_of(resolve_test_params(test, nullptr, {}));
  // Stops the test before findings[0] is read from an empty list.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_THAT(findings[0], ::testing::StartsWith("test.browser: locale \"not a tag\""));
}

TEST(ResolveTestParams, ChecksTheResolvedDesktopAppAndArguments) {
  // Builds a test that has only a desktop part, with literals for the app and its arguments, so
  // that no parameter finding can mix in.
  const auto findings_for = [](std::string app, std::vector<std::string> args = {}) {
    SpecTest test;
    test.desktop = TestDesktop{ParamRef::literal(std::move(app)), {}, {}};
    for (std::string& arg : args) test.desktop->args.push_back(ParamRef::literal(std::move(arg)));
    return findings_of(resolve_test_params(test, nullptr, {}));
  };
  // 200 characters is the longest accepted app; the case with 201 below is refused.
  EXPECT_THAT(findings_for(std::string(200, 'a')), ElementsAre("resolved"));
  // A tab inside the name is accepted, whereas the line break further down is not.
  EXPECT_THAT(findings_for("a\tb.exe"), ElementsAre("resolved"));
  EXPECT_THAT(
      findings_for(std::string(201, 'a')),
      ElementsAre("param.desktop: desktop.app \"" + std::string(201, 'a') + "\" is empty or invalid"));
  // An app of spaces alone counts as empty.
  EXPECT_THAT(findings_for("   "), ElementsAre("param.desktop: desktop.app \"   \" is empty or invalid"));
  EXPECT_THAT(findings_for("a\nb"), ElementsAre("param.desktop: desktop.app \"a\\nb\" is empty or invalid"));
  // The explicit length keeps the null byte, at which a string built from the bare literal would
  // end. Two faulty arguments still give a single finding.
  EXPECT_THAT(findings_for("app", {std::string("a\0", 2), std::string("\0b", 2)}),
              ElementsAre("param.desktop: desktop.args cannot contain null bytes"));
}

TEST(ResolveTestParams, LeavesTheDesktopSubstitutionUnreportedAfterAValueFinding) {
  SpecTest test = param_browser_test();
  test.params["url"] = declared(ParamType::String, /*required=*/true);
  // The parameter "app" is not declared, so this reference cannot be filled either. The result
  // still holds the url finding alone, as a value finding keeps the substitution's faults out of
  // the list.
  test.desktop = TestDesktop{ParamRef::parameter("app"), {}, {}};
  EXPECT_THAT(findings_of(resolve_test_params(test, nullptr, {})),
              ElementsAre("param.missing: parameter url is required and has no value"));
}

TEST(FindSettableParam, RefusesSecretsAndTargetParametersAndDisagreeingTypes) {
  SpecTest first = param_browser_test();
  first.params["url"] = declared(ParamType::String);
  first.params["n"] = declared(ParamType::String);
  first.secrets["token"] = TestSecret::required();
  SpecTest second;
  second.params["n"] = declared(ParamType::Integer);
  // The two tests differ on purpose: token and url matter in the first alone, and n is a string in
  // one and an integer in the other.
  const std::vector<SpecTest> tests = {first, second};
  using Kind = ParamLookupError::Kind;
  // One test that holds the name as a secret is enough to refuse it for the whole list; the same
  // goes for a target parameter.
  EXPECT_EQ(find_settable_param(tests, "token").error().kind, Kind::NotSettable);
  EXPECT_EQ(find_settable_param(tests, "url").error().kind, Kind::NotSettable);
  EXPECT_EQ(find_settable_param(tests, "none").error().kind, Kind::Unknown);
  // With no tests at all a name is unknown, not an error of its own kind.
  EXPECT_EQ(find_settable_param({}, "n").error().kind, Kind::Unknown);
  // The message names the types in the order of the tests: string from the first, integer from the
  // second.
  EXPECT_EQ(find_settable_param(tests, "n").error(),
            (ParamLookupError{Kind::Message, "the tests declare parameter n as string and as integer"}));
  // Several tests may declare the same name as long as the types agree; the lookup then returns
  // one declaration for them.
  const std::vector<SpecTest> agreeing = {second, second};
  ASSERT_TRUE(find_settable_param(agreeing, "n").has_value());
  EXPECT_EQ(find_settable_param(agreeing, "n").value().type, ParamType::Integer);
}

TEST(ResolveParamText, ConvertsAndChecksTheText) {
  SpecTest test;
  test.params["n"] = declared(ParamType::Integer);
  const std::vector<SpecTest> tests = {test};
  // The conversion's own message is kept and gets the parameter's name in front.
  EXPECT_EQ(resolve_param_text(tests, "n", "12x").error(),
            (ParamLookupError{ParamLookupError::Kind::Message, "parameter n: \"12x\" is not an integer"}));
  // Spaces around the digits are dropped, so " 12 " becomes the number 12.
  ASSERT_TRUE(resolve_param_text(tests, "n", " 12 ").has_value());
  EXPECT_EQ(resolve_param_text(tests, "n", " 12 ").value(), 12);
}

TEST(SetParamFromText, RefusesSecretsAndUndeclaredNamesAndAcceptsTargetParameters) {
  SpecTest test = param_browser_test();
  test.params["url"] = declared(ParamType::String);
  test.params["n"] = declared(ParamType::Integer);
  test.secrets["token"] = TestSecret::required();
  using Kind = ParamLookupError::Kind;
  EXPECT_EQ(set_param_from_text(test, "token", "x").error().kind, Kind::NotSettable);
  EXPECT_EQ(set_param_from_text(test, "none", "x").error().kind, Kind::Unknown);
  EXPECT_EQ(set_param_from_text(test, "n", "x").error(),
            (ParamLookupError{Kind::Message, "parameter n: \"x\" is not an integer"}));
  // Here a target parameter may be set, unlike in find_settable_param, which answers NotSettable
  // for the same declaration.
  ASSERT_TRUE(set_param_from_text(test, "url", "https://x.example").has_value());
}

}  // namespace
}  // namespace tav::spec
