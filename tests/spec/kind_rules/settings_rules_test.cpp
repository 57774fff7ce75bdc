/*
 * Runs check_settings on one settings struct at a time and compares the findings it prints. The
 * structs convert to SettingsBody, so a single helper serves the agent kinds as well as the
 * platform settings. Most expected lists are exact, which fixes the order of the rules and shows
 * that a failed rule does not hold back the later ones.
 */
#include "spec/rules/settings_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kind_rules_fixture.h"

namespace tav::spec {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> findings(SettingsBody settings) {
  return kind_findings(&check_settings, std::move(settings));
}

TEST(SettingsRules, TelegrafChecksTelemetryThenTapThenDurations) {
  // The order of the findings is that of the checks, not of the assignments: watch_interval is set
  // first but reported after telemetry and tap. The two empty redact keys give one finding between
  // them.
  TelegrafSettings telegraf;
  telegraf.watch_interval = "soon";
  telegraf.heartbeat = Heartbeat{.interval = "1 minute"};
  telegraf.telemetry = AgentTelemetry{.interval = "15.5s"};
  telegraf.tap = Tap{.max_seconds = 0, .max_events = 501, .redact = {"", "token", ""}};
  EXPECT_THAT(
      findings(telegraf),
      ElementsAre("settings.telemetry_interval: telemetry.interval must be whole seconds from 15s to 5m "
                  "(spec.telemetry.interval)",
                  "telegraf.tap_seconds: tap.maxSeconds must be 1 to 300 (spec.tap.maxSeconds)",
                  "telegraf.tap_events: tap.maxEvents must be 1 to 500 (spec.tap.maxEvents)",
                  "telegraf.tap_redact: tap.redact holds non-empty keys (spec.tap.redact)",
                  "spec.invalid_duration: invalid duration \"soon\" (spec.watchInterval)",
                  "spec.invalid_duration: invalid duration \"1 minute\" (spec.heartbeat.interval)"));
}

// Both ends are accepted and units may vary: 1m is 60 seconds and 5m is 300. A value of 5m1s is
// whole but comes to 301, and 15.5s is in range but not whole; both are refused.
TEST(SettingsRules, TelemetryIntervalIsWholeSecondsFromFifteenToThreeHundred) {
  const struct {
    const char* interval;
    bool accepted;
  } cases[] = {
      {"15s", true},   {"1m", true},     {"5m", true},      {"300s", true},   {"14s", false}, {"301s", false},
      {"5m1s", false}, {"15.5s", false}, {"1500ms", false}, {"often", false}, {"0", false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.interval);
    VectorSettings vector;
    vector.telemetry = AgentTelemetry{.interval = entry.interval};
    EXPECT_EQ(findings(vector).empty(), entry.accepted);
  }
  // Telemetry settings without an interval of their own have nothing to report.
  EXPECT_THAT(findings(VectorSettings{.telemetry = AgentTelemetry{}}), IsEmpty());
}

// The limits match Telegraf's, but the code begins with the agent, logstash here, whereas the
// telemetry finding begins with settings for Telegraf.
TEST(SettingsRules, TapLimitsAreInclusive) {
  LogstashSettings logstash;
  logstash.tap = Tap{.max_seconds = 300, .max_events = 500};
  EXPECT_THAT(findings(logstash), IsEmpty());
  logstash.tap = Tap{.max_seconds = 301, .max_events = 0};
  EXPECT_THAT(findings(logstash),
              ElementsAre("logstash.tap_seconds: tap.maxSeconds must be 1 to 300 (spec.tap.maxSeconds)",
                          "logstash.tap_events: tap.maxEvents must be 1 to 500 (spec.tap.maxEvents)"));
}

TEST(SettingsRules, AlloyPollsAtLeastEveryTenSeconds) {
  // The value is parsed before it is compared with the minimum. A bare 0 parses and is too short,
  // 9.9s is not rounded up to 10, and "5 seconds" does not parse, so it gets the duration finding
  // and no second one.
  const struct {
    const char* interval;
    std::vector<std::string> codes;
  } cases[] = {
      {"5s", {"alloy.poll_interval"}},
      {"9.9s", {"alloy.poll_interval"}},
      {"0", {"alloy.poll_interval"}},
      {"10s", {}},
      {"1m", {}},
      {"5 seconds", {"spec.invalid_duration"}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.interval);
    AlloySettings alloy;
    alloy.poll_interval = entry.interval;
    std::vector<std::string> codes;
    // Cutting at the first colon leaves the finding's code, because the fixture prints the code, a
    // colon and then the message.
    for (const std::string& line : findings(alloy)) codes.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(codes, entry.codes);
  }
}

TEST(SettingsRules, ElasticUpgradeSourceIsHttps) {
  // The scheme alone is enough here, with no host asked for. The comparison is case-sensitive, so
  // the capital HTTPS below is refused.
  EXPECT_THAT(findings(ElasticSettings{.upgrade_source_uri = "https://"}), IsEmpty());
  EXPECT_THAT(
      findings(ElasticSettings{.poll_timeout = "1x", .upgrade_source_uri = "HTTPS://a.example.org"}),
      ElementsAre("spec.invalid_duration: invalid duration \"1x\" (spec.pollTimeout)",
                  "settings.upgrade_source: upgradeSourceUri \"HTTPS://a.example.org\" is not an https:// "
                  "URL (spec.upgradeSourceUri)"));
}

TEST(SettingsRules, SilentAgentsAtLeastADay) {
  // The limit is inclusive and independent of the unit: 24h equals the 1d minimum, and 23h falls
  // short.
  EXPECT_THAT(findings(RetentionSettings{.silent_agents = "24h", .diagnostics = "1d"}), IsEmpty());
  EXPECT_THAT(
      findings(RetentionSettings{.agent_logs = "a week", .silent_agents = "23h"}),
      ElementsAre("spec.invalid_duration: invalid duration \"a week\" (spec.agentLogs)",
                  "settings.silent_agents: silentAgents \"23h\" is shorter than 1d (spec.silentAgents)"));
  // A value that does not parse is not also reported as too short.
  EXPECT_THAT(findings(RetentionSettings{.silent_agents = "one day"}),
              ElementsAre("spec.invalid_duration: invalid duration \"one day\" (spec.silentAgents)"));
}

// The labels list is checked for repeats first, then the names are checked list by list.
// "__name__" is refused although its characters would fit a label, while a single underscore
// passes. The name 9lives is reported once for each of the two lists that hold it, since repeats
// across lists are not merged.
TEST(SettingsRules, AlertingLabelsAreDistinctLabelNames) {
  AlertingSettings alerting;
  alerting.labels = {"team", "team", "__name__"};
  alerting.required_tags = {"_", "9lives"};
  alerting.required_any_tags = {""};
  alerting.forbidden_alert_labels = {"9lives"};
  EXPECT_THAT(findings(alerting), ElementsAre("settings.alerting: labels must be distinct (spec.labels)",
                                              "settings.alerting: \"__name__\" is not a label name (spec)",
                                              "settings.alerting: \"9lives\" is not a label name (spec)",
                                              "settings.alerting: \"\" is not a label name (spec)",
                                              "settings.alerting: \"9lives\" is not a label name (spec)"));
}

// Values that might look wrong, such as 0 runs kept or an empty metric label, pass because no rule
// covers them.
TEST(SettingsRules, PlatformSettingsWithoutRules) {
  EXPECT_THAT(findings(TestSettings{.failed_runs_kept = 0}), IsEmpty());
  EXPECT_THAT(findings(UsageSettings{.metric_labels = {""}}), IsEmpty());
  EXPECT_THAT(findings(AssistantSettings{.mcp = true}), IsEmpty());
}

}  // namespace
}  // namespace tav::spec
