/*
 * Pins the JSON form of rollout policies, approval policies and template uses, together with the
 * exact error texts for input they refuse. Most checks are table rows: `object<T>` picks
 * `check_object<T>`, which parses the row's input and reads it as `T`. A failing row then compares
 * the error text; a writing row compares the written JSON and reads it back to an equal object.
 * The infinite ratio is tested outside the tables because JSON text has no literal for it. Rows
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <limits>

#include "object_cases.h"
#include "spec/objects/rollout.h"
#include "spec/objects/template_use.h"

namespace tav::spec {
namespace {

using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

// The rows go from the whole policy inward, so a fault is shown both with its path, as in
// `windows[0]: missing field`, and bare when the inner type is read alone. Reading checks shape
// and type but not meaning: a bake time of "soon", a ratio of 1.5 and a repeated agent kind all
// pass and are written back. A new key in one of these types changes the element count and the key
// list in its error texts here.
TEST(RolloutObjects, ReadWriteAndReadBack) {
  // In the array form, elements fill keys in declaration order. In `[[[]], []]` the first element
  // `[[]]` is itself an `AppliesTo` in array form, whose one element `[]` is `agentKinds`; the
  // second element is `stages`, and `guardrails` falls back to its defaults. `[[[]]]` stops after
  // `appliesTo`, so the required `stages` is missing at length 1. Some values return in another
  // spelling: the ratio 1 as 1.0, and `{"alloy": null}` as plain "alloy".
  const ObjectCase kCases[] = {
      // Guardrails absent: nothing set, written as an empty table.
      {object<RolloutPolicy>,
       R"({"appliesTo": {"agentKinds": ["telegraf"]}, "stages": [{"name": "canary", "selector": {}}]})",
       writes,
       R"({"appliesTo": {"agentKinds": ["telegraf"]}, "guardrails": {}, "stages": [{"name": "canary", "selector": {}}]})"},
      {object<RolloutPolicy>, R"([[[]], []])", writes,
       R"({"appliesTo": {"agentKinds": []}, "guardrails": {}, "stages": []})"},
      {object<RolloutPolicy>, R"({"appliesTo": {"agentKinds": ["vector", "vector", {"alloy": null}]},
                                  "stages": [{"name": "s1", "selector": {"matchLabels": {"ring": "0"}}, "bakeTime": "soon",
                                              "windows": [{"days": ["Mon", "Tue"], "from": "08:00", "to": "17:00",
                                                           "timeZone": "Europe/Berlin"}],
                                              "approval": true}],
                                  "guardrails": {"minInSyncRatio": 1, "maxHealthRegression": 1.5, "maxNotReporting": 0.25}})",
       writes,
       R"({"appliesTo": {"agentKinds": ["vector", "vector", "alloy"]},
           "guardrails": {"maxHealthRegression": 1.5, "maxNotReporting": 0.25, "minInSyncRatio": 1.0},
           "stages": [{"approval": true, "bakeTime": "soon", "name": "s1", "selector": {"matchLabels": {"ring": "0"}},
                       "windows": [{"days": ["Mon", "Tue"], "from": "08:00", "timeZone": "Europe/Berlin", "to": "17:00"}]}]})"},
      {object<RolloutPolicy>,
       R"({"appliesTo": {"agentKinds": []}, "stages": [], "guardrails": {"minInSyncRatio": true}})", fails,
       "guardrails.minInSyncRatio: invalid type: boolean `true`, expected f64"},
      {object<RolloutPolicy>, R"({"appliesTo": {}, "stages": []})", fails,
       "appliesTo: missing field `agentKinds`"},
      {object<RolloutPolicy>, R"({"appliesTo": {"agentKinds": ["telegraf", "nosuch"]}, "stages": []})", fails,
       "appliesTo.agentKinds[1]: unknown variant `nosuch`, expected one of `telegraf`, `elastic-agent`, "
       "`tavolin-agent`, `vector`, `logstash`, `alloy`"},
      // A stray key is reported before a missing one; of two bad keys the first in byte order.
      {object<RolloutPolicy>, R"({"appliesTo": {"agentKinds": []}, "zones": 1})", fails,
       "zones: unknown field `zones`, expected one of `appliesTo`, `stages`, `guardrails`"},
      {object<RolloutPolicy>, R"({"appliesTo": {"agentKinds": []}, "stages": 5, "guardrails": 5})", fails,
       "guardrails: invalid type: integer `5`, expected struct Guardrails"},
      {object<RolloutPolicy>, R"({"stages": []})", fails, "missing field `appliesTo`"},
      {object<RolloutPolicy>, R"([])", fails,
       "invalid length 0, expected struct RolloutPolicy with 3 elements"},
      {object<RolloutPolicy>, R"([[[]]])", fails,
       "invalid length 1, expected struct RolloutPolicy with 3 elements"},
      {object<RolloutPolicy>, R"(true)", fails,
       "invalid type: boolean `true`, expected struct RolloutPolicy"},

      {object<AppliesTo>, R"([])", fails, "invalid length 0, expected struct AppliesTo with 1 element"},
      {object<AppliesTo>, R"({"agentKinds": "telegraf"})", fails,
       R"(agentKinds: invalid type: string "telegraf", expected a sequence)"},
      {object<AppliesTo>, R"({"agentKind": []})", fails,
       "agentKind: unknown field `agentKind`, expected `agentKinds`"},

      // A stage with only its name and selector is written with exactly those keys.
      {object<Stage>, R"(["canary", {}])", writes, R"({"name": "canary", "selector": {}})"},
      {object<Stage>,
       R"({"name": "canary", "selector": {}, "bakeTime": "1h", "windows": [], "approval": false})", writes,
       R"({"bakeTime": "1h", "name": "canary", "selector": {}})"},
      {object<Stage>, R"(["canary"])", fails, "invalid length 1, expected struct Stage with 5 elements"},
      {object<Stage>, R"({"name": "s", "selector": {}, "approval": 1})", fails,
       "approval: invalid type: integer `1`, expected a boolean"},
      {object<Stage>, R"({"name": "s", "selector": {}, "approval": "yes"})", fails,
       R"(approval: invalid type: string "yes", expected a boolean)"},
      {object<Stage>, R"({"name": "s", "selector": {"colour": "red"}})", fails,
       R"(selector: unknown selector field "colour")"},
      {object<Stage>, R"({"name": "s", "selector": {}, "bake_time": "1h"})", fails,
       "bake_time: unknown field `bake_time`, expected one of `name`, `selector`, `bakeTime`, `windows`, "
       "`approval`"},
      {object<Stage>, R"({"name": "s", "selector": {}, "windows": [{"days": [], "from": "a", "to": "b"}]})",
       fails, "windows[0]: missing field `timeZone`"},

      {object<Window>, R"({"days": [], "from": "a", "to": "b", "timeZone": "z"})", writes,
       R"({"days": [], "from": "a", "timeZone": "z", "to": "b"})"},
      {object<Window>, R"({"days": [], "timeZone": "z"})", fails, "missing field `from`"},
      {object<Window>, R"({"days": ["Mon", 2], "from": "a", "to": "b", "timeZone": "z"})", fails,
       "days[1]: invalid type: integer `2`, expected a string"},
      {object<Window>, R"([[], "a", "b"])", fails,
       "invalid length 3, expected struct Window with 4 elements"},

      {object<Guardrails>, R"([])", writes, R"({})"},
      {object<Guardrails>, R"([0.9])", writes, R"({"minInSyncRatio": 0.9})"},
      {object<Guardrails>, R"({"maxNotReporting": null})", writes, R"({})"},
      {object<Guardrails>, R"({"maxNotReporting": "0.1"})", fails,
       R"(maxNotReporting: invalid type: string "0.1", expected f64)"},

      {object<ApprovalPolicy>, R"({"anyHost": {}})", writes, R"({"anyHost": {}})"},
      // The two keys are not checked against each other.
      {object<ApprovalPolicy>, R"({"anyHost": {"matchLabels": {"env": "prod"}}, "requireExternalRef": true})",
       writes, R"({"anyHost": {"matchLabels": {"env": "prod"}}, "requireExternalRef": true})"},
      {object<ApprovalPolicy>, R"([{}, false, "CHG-*"])", writes,
       R"({"anyHost": {}, "externalRefPattern": "CHG-*"})"},
      {object<ApprovalPolicy>, R"([])", fails,
       "invalid length 0, expected struct ApprovalPolicy with 3 elements"},
      {object<ApprovalPolicy>, R"({"anyHost": null})", fails, "anyHost: selector must be a table"},
      {object<ApprovalPolicy>, R"({"anyHosts": {}})", fails,
       "anyHosts: unknown field `anyHosts`, expected one of `anyHost`, `requireExternalRef`, "
       "`externalRefPattern`"},
  };
  // A failed ASSERT in `check_object` leaves only that call, so the remaining rows still run, and
  // the scoped trace adds the failing row's input to the message. The array must outlive this
  // call, since it is passed as a span.
  testing::run_object_cases(kCases);
}

// This cannot be a table row for a second reason: null is read as an absent ratio, so the written
// form would read back as unset instead of infinite, and the equality check in `check_object`
// would fail.
TEST(RolloutObjects, RatioNotFiniteIsWrittenAsNull) {
  // A default object has no ratio set, so the output below holds just the key assigned here.
  Guardrails guardrails;
  guardrails.max_not_reporting = std::numeric_limits<double>::infinity();
  // The expected text is compared directly, without `normal_json`, so it must be spelled in
  // compact form with no spaces.
  EXPECT_EQ(json::write_compact(write_object(guardrails)), R"({"maxNotReporting":null})");
}

// Only `template` is required. `with` takes values of differing types, so `retries` stays the
// number 2, while `tags` and `alertLabels` map text to text and refuse the 7 under `tags.team`.
TEST(TemplateUse, ReadWriteAndReadBack) {
  // Null is not treated alike for each key: `notes` takes it as absent, but `with` is a map and
  // fails on it. In the six-element array the first five fill the five keys, and the sixth makes
  // the read fail with the whole length, 6.
  const ObjectCase kCases[] = {
      {object<Use>, R"({"template": "http-check"})", writes, R"({"template": "http-check"})"},
      {object<Use>, R"(["http-check"])", writes, R"({"template": "http-check"})"},
      // Values of `with` are kept whole; a table value keeps its keys in byte order.
      {object<Use>,
       R"({"template": "t", "with": {"name": "api", "retries": 2, "hosts": ["a", "b"], "opts": {"b": 1, "a": 2}},
                        "tags": {"team": "ops"}, "alertLabels": {"severity": "page"}, "notes": "n"})",
       writes,
       R"({"alertLabels": {"severity": "page"}, "notes": "n", "tags": {"team": "ops"}, "template": "t",
           "with": {"hosts": ["a", "b"], "name": "api", "opts": {"a": 2, "b": 1}, "retries": 2}})"},
      {object<Use>, R"({"template": "t", "with": {}, "tags": {}, "alertLabels": {}, "notes": null})", writes,
       R"({"template": "t"})"},
      {object<Use>, R"({"template": "t", "tags": {"team": 7}})", fails,
       "tags.team: invalid type: integer `7`, expected a string"},
      {object<Use>, R"({"template": "t", "with": "x"})", fails,
       R"(with: invalid type: string "x", expected a map)"},
      {object<Use>, R"({"template": "t", "with": null})", fails, "with: invalid type: null, expected a map"},
      {object<Use>, R"({"template": "t", "notes": 5})", fails,
       "notes: invalid type: integer `5`, expected a string"},
      {object<Use>, R"({"templates": "x"})", fails,
       "templates: unknown field `templates`, expected one of `template`, `with`, `tags`, `alertLabels`, "
       "`notes`"},
      {object<Use>, R"({"notes": "n"})", fails, "missing field `template`"},
      {object<Use>, R"([])", fails, "invalid length 0, expected struct Use with 5 elements"},
      {object<Use>, R"(["t", {}, {}, {}, null, 6])", fails,
       "invalid length 6, expected fewer elements in array"},
      {object<Use>, R"("t")", fails, R"(invalid type: string "t", expected struct Use)"},
  };
  // Empty maps are left out when written, so the read-back step also proves that an absent map and
  // an empty one give equal objects.
  testing::run_object_cases(kCases);
}

}  // namespace
}  // namespace tav::spec
