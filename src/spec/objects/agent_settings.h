// The settings objects of the collector agents (the bodies of the Settings documents named
// "telegraf", "elastic-agent", "vector", "logstash" and "alloy") and the parts they share:
// heartbeat, heartbeat status, telemetry and tap.
//
// No key is required, so an empty table (or an empty array) reads as the object of defaults.
// Intervals and timeouts stay duration texts and zero counts read; the checks on them run in
// validation after a successful read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/selector.h"
#include "spec/objects/enums.h"
#include "spec/objects/object.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

// Each member is optional, so a `log_limit` of 0 stays distinct from one that was not given. The
// Logstash settings use their own type below instead.
struct Heartbeat {
  std::optional<std::string> interval;  // a duration text
  std::optional<std::string> log_level;
  std::optional<std::uint32_t> log_limit;
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

// Shares only the interval with `Heartbeat`: it has a CA file and no log settings, so the two
// cannot stand in for each other.
struct LogstashHeartbeat {
  std::optional<std::string> interval;  // a duration text
  std::optional<std::string> ca_file;
  friend bool operator==(const LogstashHeartbeat&, const LogstashHeartbeat&) = default;
};

// Either text may be given without the other. Among the settings here only Telegraf's hold one.
struct HeartbeatStatus {
  std::optional<std::string> fail;
  std::optional<std::string> warn;
  friend bool operator==(const HeartbeatStatus&, const HeartbeatStatus&) = default;
};

// Telemetry is on unless switched off, unlike a tap.
struct AgentTelemetry {
  // An empty telemetry object therefore means enabled, while a missing one leaves the holder's
  // optional empty; the two compare unequal.
  bool enabled = true;
  std::optional<std::string> interval;  // a duration text
  std::optional<core::Selector> selector;
  friend bool operator==(const AgentTelemetry&, const AgentTelemetry&) = default;
};

// An empty tap object reads as a tap that is switched off. That is a different value from no tap
// at all, so code that asks whether a tap runs must look at `enabled` and not only at whether the
// optional is filled.
struct Tap {
  bool enabled = false;
  std::optional<std::uint32_t> max_seconds;
  std::optional<std::uint32_t> max_events;
  // A plain list, so a missing key and an empty list read as the same value.
  std::vector<std::string> redact;
  friend bool operator==(const Tap&, const Tap&) = default;
};

// The widest of the settings objects in its shared parts: it alone has a status and a host tag.
// Its interval is a watch interval, where the Vector, Logstash and Alloy settings have a poll
// interval.
struct TelegrafSettings {
  std::optional<std::string> watch_interval;  // a duration text
  std::optional<Heartbeat> heartbeat;
  std::optional<HeartbeatStatus> status;
  std::optional<AgentTelemetry> telemetry;
  std::vector<std::string> projected_labels;
  std::optional<HostTag> host_tag;
  std::optional<Tap> tap;
  friend bool operator==(const TelegrafSettings&, const TelegrafSettings&) = default;
};

// Carries none of the shared parts: no heartbeat, telemetry or tap. Its duration is a timeout, not
// an interval.
struct ElasticSettings {
  std::optional<std::string> poll_timeout;  // a duration text
  std::vector<std::string> projected_labels;
  std::optional<std::string> upgrade_source_uri;
  friend bool operator==(const ElasticSettings&, const ElasticSettings&) = default;
};

// Besides Telegraf's, the only settings here with telemetry.
struct VectorSettings {
  std::optional<std::string> poll_interval;  // a duration text
  std::optional<Heartbeat> heartbeat;
  std::vector<std::string> projected_labels;
  std::optional<AgentTelemetry> telemetry;
  std::optional<Tap> tap;
  friend bool operator==(const VectorSettings&, const VectorSettings&) = default;
};

// The heartbeat is the Logstash type, so the log keys of the common heartbeat are not members
// here.
struct LogstashSettings {
  std::optional<std::string> poll_interval;  // a duration text
  std::optional<LogstashHeartbeat> heartbeat;
  std::vector<std::string> projected_labels;
  std::optional<Tap> tap;
  friend bool operator==(const LogstashSettings&, const LogstashSettings&) = default;
};

struct AlloySettings {
  std::optional<std::string> poll_interval;  // a duration text
  // Empty when no level was given, which keeps "not chosen" apart from each level that can be
  // named.
  std::optional<StabilityLevel> stability_level;
  // A plain bool, so a missing key and a written false cannot be told apart after reading.
  bool community_components = false;
  std::optional<Heartbeat> heartbeat;
  std::vector<std::string> projected_labels;
  std::optional<Tap> tap;
  friend bool operator==(const AlloySettings&, const AlloySettings&) = default;
};

}  // namespace tav::spec

// The records of the parts come before those of the settings that hold them, because an explicit
// specialization must be declared before the first use that would instantiate it.
template <>
struct tav::json::Record<tav::spec::Heartbeat> {
  using T = spec::Heartbeat;
  static constexpr std::string_view name = "Heartbeat";
  static constexpr RecordOptions options = spec::kSpecObject;
  // The strings are the keys used in documents, so renaming one changes the format, while a C++
  // member can be renamed freely. The order matters too: in the array form values are matched by
  // position, so a new member put in the middle would shift those after it.
  static constexpr auto members = std::tuple{
      optional("interval", &T::interval),
      optional("logLevel", &T::log_level),
      optional("logLimit", &T::log_limit),
  };
};

template <>
struct tav::json::Record<tav::spec::LogstashHeartbeat> {
  using T = spec::LogstashHeartbeat;
  static constexpr std::string_view name = "LogstashHeartbeat";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("interval", &T::interval),
      optional("caFile", &T::ca_file),
  };
};

template <>
struct tav::json::Record<tav::spec::HeartbeatStatus> {
  using T = spec::HeartbeatStatus;
  static constexpr std::string_view name = "HeartbeatStatus";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("fail", &T::fail),
      optional("warn", &T::warn),
  };
};

template <>
struct tav::json::Record<tav::spec::AgentTelemetry> {
  using T = spec::AgentTelemetry;
  static constexpr std::string_view name = "AgentTelemetry";
  static constexpr RecordOptions options = spec::kSpecObject;
  // `enabled` has no omit rule because its default is true: if false were left out, telemetry that
  // was switched off would read back as on.
  static constexpr auto members = std::tuple{
      defaulted("enabled", &T::enabled),  // written also when false
      optional("interval", &T::interval),
      optional("selector", &T::selector),
  };
};

template <>
struct tav::json::Record<tav::spec::Tap> {
  using T = spec::Tap;
  static constexpr std::string_view name = "Tap";
  static constexpr RecordOptions options = spec::kSpecObject;
  // The two defaulted members are written differently: a default tap writes `enabled` as false but
  // leaves out the empty `redact`, which reads back as the same empty list.
  static constexpr auto members = std::tuple{
      defaulted("enabled", &T::enabled),  // written also when false
      optional("maxSeconds", &T::max_seconds),
      optional("maxEvents", &T::max_events),
      defaulted("redact", &T::redact).omit_if_empty(),
  };
};

template <>
struct tav::json::Record<tav::spec::TelegrafSettings> {
  using T = spec::TelegrafSettings;
  static constexpr std::string_view name = "TelegrafSettings";
  static constexpr RecordOptions options = spec::kSpecObject;
  // `projectedLabels` is the fifth value of the array form here, but the second for Elastic and
  // the third for Vector and Logstash, so arrays cannot be carried from one agent to another.
  static constexpr auto members = std::tuple{
      optional("watchInterval", &T::watch_interval),
      optional("heartbeat", &T::heartbeat),
      optional("status", &T::status),
      optional("telemetry", &T::telemetry),
      defaulted("projectedLabels", &T::projected_labels).omit_if_empty(),
      optional("hostTag", &T::host_tag),
      optional("tap", &T::tap),
  };
};

template <>
struct tav::json::Record<tav::spec::ElasticSettings> {
  using T = spec::ElasticSettings;
  static constexpr std::string_view name = "ElasticSettings";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("pollTimeout", &T::poll_timeout),
      defaulted("projectedLabels", &T::projected_labels).omit_if_empty(),
      optional("upgradeSourceUri", &T::upgrade_source_uri),
  };
};

template <>
struct tav::json::Record<tav::spec::VectorSettings> {
  using T = spec::VectorSettings;
  static constexpr std::string_view name = "VectorSettings";
  static constexpr RecordOptions options = spec::kSpecObject;
  // Telemetry follows the labels here, the reverse of the Telegraf record; the order agrees with
  // the struct above.
  static constexpr auto members = std::tuple{
      optional("pollInterval", &T::poll_interval),
      optional("heartbeat", &T::heartbeat),
      defaulted("projectedLabels", &T::projected_labels).omit_if_empty(),
      optional("telemetry", &T::telemetry),
      optional("tap", &T::tap),
  };
};

template <>
struct tav::json::Record<tav::spec::LogstashSettings> {
  using T = spec::LogstashSettings;
  static constexpr std::string_view name = "LogstashSettings";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("pollInterval", &T::poll_interval),
      optional("heartbeat", &T::heartbeat),
      defaulted("projectedLabels", &T::projected_labels).omit_if_empty(),
      optional("tap", &T::tap),
  };
};

template <>
struct tav::json::Record<tav::spec::AlloySettings> {
  using T = spec::AlloySettings;
  static constexpr std::string_view name = "AlloySettings";
  static constexpr RecordOptions options = spec::kSpecObject;
  // `communityComponents` is left out when false, unlike a tap's `enabled`. Nothing is lost, since
  // a missing key reads back as false; that holds only while the member's default stays false.
  static constexpr auto members = std::tuple{
      optional("pollInterval", &T::poll_interval),
      optional("stabilityLevel", &T::stability_level),
      defaulted("communityComponents", &T::community_components).omit_if_false(),
      optional("heartbeat", &T::heartbeat),
      defaulted("projectedLabels", &T::projected_labels).omit_if_empty(),
      optional("tap", &T::tap),
  };
};
