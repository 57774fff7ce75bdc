/*
 * Pins the JSON form of the agent settings for each collector and of the platform-wide settings.
 * Each row hands its input to `check_object` for the named type, which matches an error text or
 * compares the written JSON and reads it back to an equal object. No settings type here has a
 * required key, so the failures come from wrong types, numbers out of range, unknown variants or
 * keys, and arrays that are too long. What a text value means is not judged: "soon" is accepted as
 * an interval and as a retention time.
 */
#include <gtest/gtest.h>

#include "object_cases.h"
#include "spec/objects/agent_settings.h"
#include "spec/objects/platform_settings.h"

namespace tav::spec {
namespace {

using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

// A nested table that is given but empty stays distinct from one that is absent: `{"heartbeat":
// {}}` is written back with its empty table, and `{"tap": {}}` gains `"enabled": false`, while a
// null or missing `tap` leaves no key at all. Null means absent just for optional keys.
// `tap.enabled` has a default yet refuses null, because a plain boolean is expected once the key
// is present. An empty `projectedLabels` and a false `communityComponents` are dropped on writing,
// so these read back the same as if never given.
TEST(CollectorSettings, ReadWriteAndReadBack) {
  // Array elements follow declaration order at each level. In the `VectorSettings` array, "10s" is
  // the poll interval, `{"logLimit": 5}` the heartbeat, `["l"]` the labels, and the last two are
  // telemetry and tap; telemetry gives only an interval, so it is written with `enabled` true. The
  // eight-element `TelegrafSettings` array needs `[]` and not null in its fifth place, since that
  // is the label list, and fails because there are seven keys. The number rules are strict: 60.0
  // has the wrong type for a u32 although it is whole, and -1 has the right type but an invalid
  // value.
  const ObjectCase kCases[] = {
      // Nothing is required: an empty table or array is the object of defaults, written as {}.
      {object<TelegrafSettings>, R"({})", writes, R"({})"},
      {object<TelegrafSettings>, R"([])", writes, R"({})"},
      {object<ElasticSettings>, R"([])", writes, R"({})"},
      {object<VectorSettings>, R"([])", writes, R"({})"},
      {object<LogstashSettings>, R"([])", writes, R"({})"},
      {object<AlloySettings>, R"({"communityComponents": false})", writes, R"({})"},
      {object<TelegrafSettings>,
       R"({"watchInterval": "soon", "heartbeat": {"interval": "30s", "logLevel": "info", "logLimit": 0},
                                     "status": {"fail": "soon", "warn": ""},
                                     "telemetry": {"enabled": false, "interval": "15s", "selector": {"matchLabels": {"a": "b"}}},
                                     "projectedLabels": ["site", "site"], "hostTag": "agent",
                                     "tap": {"enabled": true, "maxSeconds": 0, "maxEvents": 500, "redact": ["token", ""]}})",
       writes,
       R"({"heartbeat": {"interval": "30s", "logLevel": "info", "logLimit": 0}, "hostTag": "agent",
           "projectedLabels": ["site", "site"], "status": {"fail": "soon", "warn": ""},
           "tap": {"enabled": true, "maxEvents": 500, "maxSeconds": 0, "redact": ["token", ""]},
           "telemetry": {"enabled": false, "interval": "15s", "selector": {"matchLabels": {"a": "b"}}},
           "watchInterval": "soon"})"},
      // Telemetry is on by default, a tap off; both always carry `enabled`.
      {object<TelegrafSettings>, R"({"telemetry": {}, "tap": {}, "heartbeat": {}, "status": {}})", writes,
       R"({"heartbeat": {}, "status": {}, "tap": {"enabled": false}, "telemetry": {"enabled": true}})"},
      {object<TelegrafSettings>, R"({"telemetry": null, "tap": null, "hostTag": null})", writes, R"({})"},
      {object<TelegrafSettings>, R"({"tap": [true, 60]})", writes,
       R"({"tap": {"enabled": true, "maxSeconds": 60}})"},
      {object<TelegrafSettings>, R"({"tap": [true, 60, 1, [], 5]})", fails,
       "tap: invalid length 5, expected fewer elements in array"},
      {object<TelegrafSettings>, R"({"tap": {"maxSeconds": -1}})", fails,
       "tap.maxSeconds: invalid value: integer `-1`, expected u32"},
      {object<TelegrafSettings>, R"({"tap": {"maxEvents": 4294967296}})", fails,
       "tap.maxEvents: invalid value: integer `4294967296`, expected u32"},
      {object<TelegrafSettings>, R"({"tap": {"maxSeconds": 60.0}})", fails,
       "tap.maxSeconds: invalid type: floating point `60.0`, expected u32"},
      {object<TelegrafSettings>, R"({"tap": {"redact": ["a", 1]}})", fails,
       "tap.redact[1]: invalid type: integer `1`, expected a string"},
      {object<TelegrafSettings>, R"({"tap": {"enabled": null}})", fails,
       "tap.enabled: invalid type: null, expected a boolean"},
      {object<TelegrafSettings>, R"({"hostTag": "Lowercase"})", fails,
       "hostTag: unknown variant `Lowercase`, expected one of `lowercase`, `inventory`, `agent`"},
      {object<TelegrafSettings>, R"({"hostTag": {"inventory": null}})", writes,
       R"({"hostTag": "inventory"})"},
      {object<TelegrafSettings>, R"({"telemetry": {"selector": 5}})", fails,
       "telemetry.selector: selector must be a table"},
      {object<TelegrafSettings>, R"({"telemetry": {"selector": null}})", writes,
       R"({"telemetry": {"enabled": true}})"},
      {object<TelegrafSettings>, R"({"heartbeat": {"logLimit": 1.5}})", fails,
       "heartbeat.logLimit: invalid type: floating point `1.5`, expected u32"},
      {object<TelegrafSettings>, R"({"status": "ok"})", fails,
       R"(status: invalid type: string "ok", expected struct HeartbeatStatus)"},
      {object<TelegrafSettings>, R"(5)", fails,
       "invalid type: integer `5`, expected struct TelegrafSettings"},
      {object<TelegrafSettings>, R"([null, null, null, null, [], null, null, null])", fails,
       "invalid length 8, expected fewer elements in array"},
      {object<TelegrafSettings>, R"({"interval": "1m"})", fails,
       "interval: unknown field `interval`, expected one of `watchInterval`, `heartbeat`, `status`, "
       "`telemetry`, "
       "`projectedLabels`, `hostTag`, `tap`"},

      {object<ElasticSettings>,
       R"({"pollTimeout": "30s", "projectedLabels": ["a"], "upgradeSourceUri": "http://x"})", writes,
       R"({"pollTimeout": "30s", "projectedLabels": ["a"], "upgradeSourceUri": "http://x"})"},
      {object<ElasticSettings>, R"({"upgradeSourceURI": "x"})", fails,
       "upgradeSourceURI: unknown field `upgradeSourceURI`, expected one of `pollTimeout`, "
       "`projectedLabels`, "
       "`upgradeSourceUri`"},

      {object<VectorSettings>, R"(["10s", {"logLimit": 5}, ["l"], {"interval": "1m"}, {"enabled": true}])",
       writes,
       R"({"heartbeat": {"logLimit": 5}, "pollInterval": "10s", "projectedLabels": ["l"],
           "tap": {"enabled": true}, "telemetry": {"enabled": true, "interval": "1m"}})"},
      {object<VectorSettings>, R"({"tags": {}})", fails,
       "tags: unknown field `tags`, expected one of `pollInterval`, `heartbeat`, `projectedLabels`, "
       "`telemetry`, `tap`"},

      {object<LogstashSettings>,
       R"({"pollInterval": "5s", "heartbeat": {"interval": "1m", "caFile": "/ca.pem"}})", writes,
       R"({"heartbeat": {"caFile": "/ca.pem", "interval": "1m"}, "pollInterval": "5s"})"},
      {object<LogstashSettings>, R"({"heartbeat": {"logLimit": 1}})", fails,
       "heartbeat.logLimit: unknown field `logLimit`, expected `interval` or `caFile`"},

      {object<AlloySettings>,
       R"({"pollInterval": "9s", "stabilityLevel": "public-preview", "communityComponents": true,
                                  "heartbeat": {}, "projectedLabels": [], "tap": {"maxEvents": 1}})",
       writes,
       R"({"communityComponents": true, "heartbeat": {}, "pollInterval": "9s", "stabilityLevel": "public-preview",
           "tap": {"enabled": false, "maxEvents": 1}})"},
      {object<AlloySettings>, R"({"stabilityLevel": "beta"})", fails,
       "stabilityLevel: unknown variant `beta`, expected one of `experimental`, `public-preview`, "
       "`generally-available`"},
      {object<AlloySettings>, R"({"communityComponents": "yes"})", fails,
       R"(communityComponents: invalid type: string "yes", expected a boolean)"},
      {object<AlloySettings>, R"({"projectedLabels": "site"})", fails,
       R"(projectedLabels: invalid type: string "site", expected a sequence)"},

      {object<Heartbeat>, R"({"every": "1m"})", fails,
       "every: unknown field `every`, expected one of `interval`, `logLevel`, `logLimit`"},
      {object<HeartbeatStatus>, R"(["f", "w"])", writes, R"({"fail": "f", "warn": "w"})"},
      {object<AgentTelemetry>, R"([])", writes, R"({"enabled": true})"},
      {object<Tap>, R"([])", writes, R"({"enabled": false})"},
      {object<Tap>, R"({"on": true})", fails,
       "on: unknown field `on`, expected one of `enabled`, `maxSeconds`, `maxEvents`, `redact`"},
  };
  // The error rows depend on the exact key set. A fifth key in `Tap`, for example, would change
  // the list in the `on` row and mean that `[true, 60, 1, [], 5]` is no longer too long.
  // `LogstashSettings` has its own heartbeat keys, `interval` and `caFile`, so a change to
  // `Heartbeat` does not carry over to it.
  testing::run_object_cases(kCases);
}

// The kept counts are optional numbers, so 0 and absent are different settings: `failedRunsKept`
// of 0 is written, while a missing count leaves no key. A false `mcp` works the other way: it
// equals the default and is left out, so the output cannot tell it from an absent one. The counts
// span the full u32 range: 4294967295 passes, -1 and 4294967296 are invalid values, and 2.5 is an
// invalid type.
TEST(PlatformSettings, ReadWriteAndReadBack) {
  // In `[["a", "b"]]` the outer array is the `TestSettings` object and the inner one its first
  // key, `metricLabels`; the three counts stay unset. `[[], 1, 2, 3, 4]` has one element more than
  // the four keys and reports 5. A label list may be missing or empty, but null is refused,
  // because a list key is not an optional one. Retention times are kept as text, so the number 30
  // fails where "30d" or even "soon" passes. The `AssistantSettings` array fills the model, the
  // prompt addendum and `mcp`, in that order.
  const ObjectCase kCases[] = {
      {object<TestSettings>, R"({})", writes, R"({})"},
      {object<UsageSettings>, R"({})", writes, R"({})"},
      {object<RetentionSettings>, R"([])", writes, R"({})"},
      {object<AssistantSettings>, R"({"mcp": false})", writes, R"({})"},
      {object<AlertingSettings>, R"([])", writes, R"({})"},

      // A kept count of 0 is set and written.
      {object<TestSettings>, R"({"metricLabels": ["suite"], "failedRunsKept": 0, "passedRunsKept": 10,
                                 "suiteRunsKept": 4294967295})",
       writes,
       R"({"failedRunsKept": 0, "metricLabels": ["suite"], "passedRunsKept": 10, "suiteRunsKept": 4294967295})"},
      {object<TestSettings>, R"({"failedRunsKept": -1})", fails,
       "failedRunsKept: invalid value: integer `-1`, expected u32"},
      {object<TestSettings>, R"({"passedRunsKept": 4294967296})", fails,
       "passedRunsKept: invalid value: integer `4294967296`, expected u32"},
      {object<TestSettings>, R"({"suiteRunsKept": 2.5})", fails,
       "suiteRunsKept: invalid type: floating point `2.5`, expected u32"},
      {object<TestSettings>, R"([["a", "b"]])", writes, R"({"metricLabels": ["a", "b"]})"},
      {object<TestSettings>, R"([[], 1, 2, 3, 4])", fails,
       "invalid length 5, expected fewer elements in array"},
      {object<TestSettings>, R"({"metricLabels": null})", fails,
       "metricLabels: invalid type: null, expected a sequence"},
      {object<TestSettings>, R"("tests")", fails,
       R"(invalid type: string "tests", expected struct TestSettings)"},

      {object<UsageSettings>, R"({"metricLabels": ["app"]})", writes, R"({"metricLabels": ["app"]})"},
      {object<UsageSettings>, R"({"metricLabel": ["app"]})", fails,
       "metricLabel: unknown field `metricLabel`, expected `metricLabels`"},

      {object<RetentionSettings>, R"({"statusEvents": "30d", "agentLogs": "soon", "secretDeliveries": "90d",
                                      "artifactsUnreferenced": "7d", "silentAgents": "12h", "diagnostics": "1d"})",
       writes,
       R"({"agentLogs": "soon", "artifactsUnreferenced": "7d", "diagnostics": "1d", "secretDeliveries": "90d",
           "silentAgents": "12h", "statusEvents": "30d"})"},
      {object<RetentionSettings>, R"({"agentLogs": 30})", fails,
       "agentLogs: invalid type: integer `30`, expected a string"},
      {object<RetentionSettings>, R"({"logs": "1d"})", fails,
       "logs: unknown field `logs`, expected one of `statusEvents`, `agentLogs`, `secretDeliveries`, "
       "`artifactsUnreferenced`, `silentAgents`, `diagnostics`"},

      {object<AssistantSettings>, R"(["m", "be brief", true])", writes,
       R"({"defaultModel": "m", "mcp": true, "promptAddendum": "be brief"})"},
      {object<AssistantSettings>, R"({"mcp": "yes"})", fails,
       R"(mcp: invalid type: string "yes", expected a boolean)"},

      // Label names stay as written: repeats and bad names are for validation.
      {object<AlertingSettings>,
       R"({"labels": ["team", "team-a", "team"], "requiredTags": ["2team"], "requiredAnyTags": ["_"],
                                     "forbiddenTags": ["__meta"], "forbiddenAlertLabels": [""]})",
       writes,
       R"({"forbiddenAlertLabels": [""], "forbiddenTags": ["__meta"], "labels": ["team", "team-a", "team"],
           "requiredAnyTags": ["_"], "requiredTags": ["2team"]})"},
      {object<AlertingSettings>, R"({"requiredTags": "team"})", fails,
       R"(requiredTags: invalid type: string "team", expected a sequence)"},
  };
  // The unknown-field text changes with the number of keys: `UsageSettings` has one, so its
  // message names `metricLabels` alone, without the "expected one of" used for the six keys of
  // `RetentionSettings`. A second key would alter that wording.
  testing::run_object_cases(kCases);
}

}  // namespace
}  // namespace tav::spec
