// The rules of Settings documents, by the settings object that the document's name chose (every
// broken rule one finding):
//
//   telegraf       telemetry interval, tap limits, then durations: watchInterval, heartbeat.interval
//   elastic-agent  durations: pollTimeout; then upgradeSourceUri begins https://
//                  ("settings.upgrade_source")
//   vector         telemetry interval, tap limits, durations: pollInterval, heartbeat.interval
//   logstash       tap limits, durations: pollInterval, heartbeat.interval
//   alloy          tap limits, pollInterval of 10s or more ("alloy.poll_interval", Alloy's minimum
//                  poll_frequency), durations: pollInterval, heartbeat.interval
//   retention      durations: statusEvents, agentLogs, secretDeliveries, artifactsUnreferenced,
//                  silentAgents, diagnostics; then silentAgents at least a day
//                  ("settings.silent_agents")
//   alerting       labels distinct, then every entry of labels, requiredTags, requiredAnyTags,
//                  forbiddenTags and forbiddenAlertLabels a label name ("settings.alerting")
//   tests, usage, assistant  nothing
//
// A duration that does not parse is the shared "spec.invalid_duration" at "spec.<name>"; a limit
// is then not compared. Alert labels become Prometheus labels, so they are held to the label-name
// rule as well as to being distinct.
#pragma once

#include <optional>
#include <string_view>

#include "spec/objects/agent_settings.h"
#include "spec/objects/spec_body.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_settings(Validation& check, const SettingsBody& settings);

// "settings.telemetry_interval" at "spec.telemetry.interval" unless a given telemetry interval is
// whole seconds from 15s to 5m ("telemetry.interval must be whole seconds from 15s to 5m").
void check_telemetry_interval(Validation& check, const std::optional<AgentTelemetry>& telemetry);

// For a given tap, with `agent_word` "telegraf", "vector", "logstash" or "alloy":
// "<agent>.tap_seconds" unless maxSeconds is 1 to 300, "<agent>.tap_events" unless maxEvents is 1
// to 500, "<agent>.tap_redact" once when redact holds an empty key.
void check_tap_limits(Validation& check, std::string_view agent_word, const std::optional<Tap>& tap);

inline constexpr std::uint64_t kMinTelemetrySeconds = 15;
inline constexpr std::uint64_t kMaxTelemetrySeconds = 300;
inline constexpr std::uint32_t kMaxTapSeconds = 300;
inline constexpr std::uint32_t kMaxTapEvents = 500;
inline constexpr std::uint64_t kMinAlloyPollSeconds = 10;
inline constexpr std::uint64_t kMinSilentAgentSeconds = 86400;

}  // namespace tav::spec
