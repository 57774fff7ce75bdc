// The body of a Targets document: a set of targets identified by address or name, with the source
// field of each attribute, a cap on the set's size, limits on removing targets, the teams that may
// use the set, and where the targets come from (an Infoblox query or pushed records through a
// connection, or hosts picked by a selector). `UsableBy` also says who may use a pipeline input.
//
// Only the structure is read: which source keys go together, networks, attribute names, bounds
// (a `max` of 0, a percentage of 150) and connection names are judged by validation. The required
// `source` comes last, so a short array always lacks it at position 5.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/selector.h"
#include "spec/objects/enums.h"
#include "spec/objects/object.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

struct UsableBy {
  std::vector<std::string> teams;
  friend bool operator==(const UsableBy&, const UsableBy&) = default;
};

// The objects holding a `UsableBy` leave it out when it names no team; written by itself it
// always carries `teams`.
inline bool names_no_team(const UsableBy& usable_by) { return usable_by.teams.empty(); }

struct TargetLimits {
  std::optional<std::uint32_t> removed_percent;
  std::optional<std::uint32_t> removed_min;
  friend bool operator==(const TargetLimits&, const TargetLimits&) = default;
};

inline bool sets_no_limit(const TargetLimits& limits) {
  return !limits.removed_percent.has_value() && !limits.removed_min.has_value();
}

struct HostsSource {
  core::Selector selector;
  friend bool operator==(const HostsSource&, const HostsSource&) = default;
};

struct TargetSource {
  std::optional<std::string> connection;
  std::optional<WapiObject> object;
  std::optional<std::string> network_view;
  std::vector<std::string> networks;  // CIDR texts
  std::map<std::string, std::string> network_attrs;
  std::optional<std::string> name;  // a name pattern of host records
  std::optional<std::string> dns_view;
  std::optional<HostsSource> hosts;
  friend bool operator==(const TargetSource&, const TargetSource&) = default;
};

struct Targets {
  UsableBy usable_by;
  TargetKey key = TargetKey::Address;
  std::map<std::string, std::string> attrs;  // attribute -> source field
  std::uint32_t max = 1000;
  TargetLimits limits;
  TargetSource source;
  friend bool operator==(const Targets&, const Targets&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::UsableBy> {
  using T = spec::UsableBy;
  static constexpr std::string_view name = "UsableBy";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      defaulted("teams", &T::teams),  // written also when empty
  };
};

template <>
struct tav::json::Record<tav::spec::TargetLimits> {
  using T = spec::TargetLimits;
  static constexpr std::string_view name = "TargetLimits";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("removedPercent", &T::removed_percent),
      optional("removedMin", &T::removed_min),
  };
};

template <>
struct tav::json::Record<tav::spec::HostsSource> {
  using T = spec::HostsSource;
  static constexpr std::string_view name = "HostsSource";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("selector", &T::selector),
  };
};

template <>
struct tav::json::Record<tav::spec::TargetSource> {
  using T = spec::TargetSource;
  static constexpr std::string_view name = "TargetSource";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("connection", &T::connection),
      optional("object", &T::object),
      optional("networkView", &T::network_view),
      defaulted("networks", &T::networks).omit_if_empty(),
      defaulted("networkAttrs", &T::network_attrs).omit_if_empty(),
      optional("name", &T::name),
      optional("dnsView", &T::dns_view),
      optional("hosts", &T::hosts),
  };
};

template <>
struct tav::json::Record<tav::spec::Targets> {
  using T = spec::Targets;
  static constexpr std::string_view name = "Targets";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      defaulted("usableBy", &T::usable_by).omit_if(&spec::names_no_team),
      defaulted("key", &T::key).omit_if_default(),
      defaulted("attrs", &T::attrs).omit_if_empty(),
      defaulted("max", &T::max),  // written also when 1000
      defaulted("limits", &T::limits).omit_if(&spec::sets_no_limit),
      required("source", &T::source),
  };
};
