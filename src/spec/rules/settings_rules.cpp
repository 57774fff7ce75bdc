/*
 * Checks one settings object, whichever alternative the variant holds, and adds findings to the
 * caller's Validation. check_settings visits the variant with SettingsRules, whose overloads pass
 * the object to its own function or do nothing. Those functions share check_telemetry_interval,
 * check_tap_limits and check_durations, and the order of their calls is the order in which
 * findings are added. Limits on a duration are compared after a separate parse.
 */
#include "spec/rules/settings_rules.h"

#include <fmt/core.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "base/text/quote.h"
#include "core/duration.h"
#include "spec/rules/label_names.h"

namespace tav::spec {
namespace {

// A duration setting: its name under "spec" and its text, when given.
using NamedDuration = std::pair<std::string_view, const std::optional<std::string>*>;

// Takes pointers to the optional texts so that nothing is copied; the pointed-to objects must
// outlive the call. An absent text is skipped. The name becomes the field path, so
// "heartbeat.interval" is checked at "spec.heartbeat.interval".
void check_durations(Validation& check, std::initializer_list<NamedDuration> durations) {
  for (const auto& [name, text] : durations) {
    if (*text) (void)check.duration(**text, fmt::format("spec.{}", name));
  }
}

template <typename HeartbeatType>
const std::optional<std::string>& heartbeat_interval(const std::optional<HeartbeatType>& heartbeat) {
  // Callers take the address of the result, so it must refer to something that outlives the call.
  // The static serves for a missing heartbeat, and both arms being const lvalues of one type keeps
  // the conditional from making a temporary.
  static const std::optional<std::string> kAbsent;
  return heartbeat ? heartbeat->interval : kAbsent;
}

void check_telegraf(Validation& check, const TelegrafSettings& settings) {
  check_telemetry_interval(check, settings.telemetry);
  check_tap_limits(check, "telegraf", settings.tap);
  check_durations(check, {{"watchInterval", &settings.watch_interval},
                          {"heartbeat.interval", &heartbeat_interval(settings.heartbeat)}});
}

void check_elastic(Validation& check, const ElasticSettings& settings) {
  check_durations(check, {{"pollTimeout", &settings.poll_timeout}});
  if (settings.upgrade_source_uri && !settings.upgrade_source_uri->starts_with("https://")) {
    check.report("settings.upgrade_source", "spec.upgradeSourceUri",
                 fmt::format("upgradeSourceUri {} is not an https:// URL",
                             text::quoted(*settings.upgrade_source_uri)));
  }
}

void check_vector(Validation& check, const VectorSettings& settings) {
  check_telemetry_interval(check, settings.telemetry);
  check_tap_limits(check, "vector", settings.tap);
  check_durations(check, {{"pollInterval", &settings.poll_interval},
                          {"heartbeat.interval", &heartbeat_interval(settings.heartbeat)}});
}

void check_logstash(Validation& check, const LogstashSettings& settings) {
  check_tap_limits(check, "logstash", settings.tap);
  check_durations(check, {{"pollInterval", &settings.poll_interval},
                          {"heartbeat.interval", &heartbeat_interval(settings.heartbeat)}});
}

void check_alloy(Validation& check, const AlloySettings& settings) {
  check_tap_limits(check, "alloy", settings.tap);
  if (settings.poll_interval) {
    // A text that does not parse gets the duration rule's finding below, not this one.
    const auto poll = core::parse_duration(*settings.poll_interval);
    // Whole seconds are compared: exactly 10 passes, and 9 seconds with any fraction still has a
    // seconds field of 9 and is reported.
    if (poll && poll.value().seconds < kMinAlloyPollSeconds) {
      check.report("alloy.poll_interval", "spec.pollInterval",
                   "pollInterval must be 10s or more (Alloy's minimum poll_frequency)");
    }
  }
  check_durations(check, {{"pollInterval", &settings.poll_interval},
                          {"heartbeat.interval", &heartbeat_interval(settings.heartbeat)}});
}

void check_retention(Validation& check, const RetentionSettings& settings) {
  check_durations(check, {{"statusEvents", &settings.status_events},
                          {"agentLogs", &settings.agent_logs},
                          {"secretDeliveries", &settings.secret_deliveries},
                          {"artifactsUnreferenced", &settings.artifacts_unreferenced},
                          {"silentAgents", &settings.silent_agents},
                          {"diagnostics", &settings.diagnostics}});
  if (!settings.silent_agents) return;
  // The duration check above has dealt with this text already; it is parsed again for its value.
  // 86400 seconds passes, 82800 is reported, and a text that does not parse gets no second
  // finding.
  const auto silent = core::parse_duration(*settings.silent_agents);
  if (silent && silent.value().seconds < kMinSilentAgentSeconds) {
    check.report("settings.silent_agents", "spec.silentAgents",
                 fmt::format("silentAgents {} is shorter than 1d", text::quoted(*settings.silent_agents)));
  }
}

void check_alerting(Validation& check, const AlertingSettings& settings) {
  std::set<std::string_view> labels;
  // insert gives false for a label already in the set, and all_of stops there, so repeats yield
  // one finding however many there are. The views point into settings.labels, which stays
  // unchanged here.
  const bool distinct =
      std::all_of(settings.labels.begin(), settings.labels.end(),
                  [&labels](const std::string& label) { return labels.insert(label).second; });
  if (!distinct) check.report("settings.alerting", "spec.labels", "labels must be distinct");
  for (const auto* names : {&settings.labels, &settings.required_tags, &settings.required_any_tags,
                            &settings.forbidden_tags, &settings.forbidden_alert_labels}) {
    for (const std::string& name : *names) {
      if (is_metric_label_name(name)) continue;
      check.report("settings.alerting", "spec", fmt::format("{} is not a label name", text::quoted(name)));
    }
  }
}

// Visitor with one overload per alternative of the settings variant. std::visit needs a match for
// every alternative, so a new settings type without an overload here does not compile.
struct SettingsRules {
  Validation& check;
  void operator()(const TelegrafSettings& settings) const { check_telegraf(check, settings); }
  void operator()(const ElasticSettings& settings) const { check_elastic(check, settings); }
  void operator()(const VectorSettings& settings) const { check_vector(check, settings); }
  void operator()(const LogstashSettings& settings) const { check_logstash(check, settings); }
  void operator()(const AlloySettings& settings) const { check_alloy(check, settings); }
  void operator()(const RetentionSettings& settings) const { check_retention(check, settings); }
  void operator()(const AlertingSettings& settings) const { check_alerting(check, settings); }
  // The settings objects without rules of their own.
  void operator()(const TestSettings&) const {}
  void operator()(const UsageSettings&) const {}
  void operator()(const AssistantSettings&) const {}
};

}  // namespace

void check_settings(Validation& check, const SettingsBody& settings) {
  std::visit(SettingsRules{check}, settings);
}

void check_telemetry_interval(Validation& check, const std::optional<AgentTelemetry>& telemetry) {
  if (!telemetry || !telemetry->interval) return;
  const auto interval = core::parse_duration(*telemetry->interval);
  // An unreadable text also fails here and gets this finding, as the callers do not pass the
  // telemetry interval to check_durations. The nanoseconds test refuses fractions: 300 seconds
  // passes, 300 and a half does not, though its seconds field is 300.
  const bool fits = interval && interval.value().nanoseconds == 0 &&
                    interval.value().seconds >= kMinTelemetrySeconds &&
                    interval.value().seconds <= kMaxTelemetrySeconds;
  if (fits) return;
  check.report("settings.telemetry_interval", "spec.telemetry.interval",
               "telemetry.interval must be whole seconds from 15s to 5m");
}

void check_tap_limits(Validation& check, std::string_view agent_word, const std::optional<Tap>& tap) {
  if (!tap) return;
  // Zero is refused apart from absence: no value skips the test, while 0, 301 and above are
  // reported. The three tests are independent, so one tap can bring three findings, with codes
  // such as "vector.tap_seconds".
  if (tap->max_seconds && (*tap->max_seconds == 0 || *tap->max_seconds > kMaxTapSeconds)) {
    check.report(fmt::format("{}.tap_seconds", agent_word), "spec.tap.maxSeconds",
                 "tap.maxSeconds must be 1 to 300");
  }
  if (tap->max_events && (*tap->max_events == 0 || *tap->max_events > kMaxTapEvents)) {
    check.report(fmt::format("{}.tap_events", agent_word), "spec.tap.maxEvents",
                 "tap.maxEvents must be 1 to 500");
  }
  if (std::any_of(tap->redact.begin(), tap->redact.end(),
                  [](const std::string& key) { return key.empty(); })) {
    check.report(fmt::format("{}.tap_redact", agent_word), "spec.tap.redact",
                 "tap.redact holds non-empty keys");
  }
}

}  // namespace tav::spec
