// The body of a Workload document: a collector agent that a connector runs as pods in a cluster,
// with its ports and routes, resources, storage, volumes, scheduling constraints, environment and
// pod monitor.
//
// Only the structure is read: the connector reference, image, version, quantities and duration
// texts stay as written, and no bound beyond the integer types applies (a replica count of 0
// reads); validation judges them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/agent_kind.h"
#include "spec/objects/enums.h"
#include "spec/objects/object.h"
#include "spec/objects/workload_env.h"

namespace tav::spec {

// Neither key is required, so a route that gives neither still reads.
struct WorkloadRoute {
  std::optional<std::string> name;
  std::optional<std::string> host;
  friend bool operator==(const WorkloadRoute&, const WorkloadRoute&) = default;
};

// Ports sit in a vector in the order written, and nothing here stops two of them from sharing a
// name.
struct WorkloadPort {
  std::string name;  // other keys name a port by it
  // The type bounds it to 0 through 65535. The key is required, so a 0 was written in the document
  // and does not mean a missing key.
  std::uint16_t port = 0;
  // No protocol is filled in when the key is missing; unset stays visible to later steps.
  std::optional<std::string> protocol;
  std::vector<WorkloadRoute> routes;
  friend bool operator==(const WorkloadPort&, const WorkloadPort&) = default;
};

// One topology spread constraint.
struct WorkloadSpread {
  std::string topology_key;
  // A missing maxSkew and a written 1 look the same after reading, unlike when_unsatisfiable
  // below, where a missing key stays unset.
  std::uint32_t max_skew = 1;
  std::optional<std::string> when_unsatisfiable;
  friend bool operator==(const WorkloadSpread&, const WorkloadSpread&) = default;
};

// Every part may be missing, and that carries meaning: in Kubernetes a toleration without an
// effect matches all effects, so unset members must not be filled in.
struct Toleration {
  std::optional<std::string> key;
  // Named `op` because `operator` is a C++ keyword.
  std::optional<std::string> op;  // the key `operator`, kept as written
  std::optional<std::string> value;
  std::optional<std::string> effect;
  friend bool operator==(const Toleration&, const Toleration&) = default;
};

struct WorkloadPodMonitor {
  // Held as text and not resolved here, so a name that matches no port still reads.
  std::string port;  // the name of a WorkloadPort
  std::optional<std::string> path;
  std::optional<std::string> interval;        // a duration text
  std::optional<std::string> scrape_timeout;  // a duration text
  friend bool operator==(const WorkloadPodMonitor&, const WorkloadPodMonitor&) = default;
};

// Resource name -> quantity text.
struct WorkloadResources {
  // A map sorts by resource name, so the order in the document is not kept. Quantities compare as
  // text: "500m" and "0.5" are unequal here though they mean the same amount.
  std::map<std::string, std::string> requests;
  std::map<std::string, std::string> limits;
  friend bool operator==(const WorkloadResources&, const WorkloadResources&) = default;
};

struct WorkloadPersistence {
  std::string size;  // a quantity text
  // Unset and empty are different requests in Kubernetes: unset leaves the choice to the cluster's
  // default class, an empty name asks for no class. Keep the two apart.
  std::optional<std::string> storage_class;
  friend bool operator==(const WorkloadPersistence&, const WorkloadPersistence&) = default;
};

// Equality compares member by member, so the same ports, volumes or tolerations in another order
// make two workloads unequal, while the order of labels and other map entries does not matter.
struct Workload {
  std::string connector;
  // Matters only for a Workload built in code; a document has to give agentKind.
  core::AgentKind agent_kind = core::AgentKind::Telegraf;
  std::string version;
  std::optional<std::string> image;
  // Cannot tell a missing key from a written 1; compare max_unavailable, which can.
  std::uint32_t replicas = 1;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> pod_annotations;
  std::vector<WorkloadPort> ports;
  // An optional around a struct that may itself be empty: a table given without requests or limits
  // is still set, and so unequal to no table at all.
  std::optional<WorkloadResources> resources;
  std::optional<WorkloadPersistence> persistence;
  std::vector<WorkloadVolume> volumes;
  std::optional<std::uint32_t> max_unavailable;  // unset differs from 0 and from 1
  std::map<std::string, std::string> node_selector;
  std::vector<Toleration> tolerations;
  std::optional<std::string> priority_class_name;
  std::vector<WorkloadSpread> topology_spread;
  std::vector<WorkloadEnv> env;
  std::optional<WorkloadPodMonitor> pod_monitor;
  friend bool operator==(const Workload&, const Workload&) = default;
};

}  // namespace tav::spec

// The specializations stand outside the namespace block because they belong to tav::json, and a
// nested type's record comes before the record of the type that holds it.
template <>
struct tav::json::Record<tav::spec::WorkloadRoute> {
  using T = spec::WorkloadRoute;
  static constexpr std::string_view name = "WorkloadRoute";
  static constexpr RecordOptions options = spec::kSpecObject;
  // Ties each key of the document to a member. Renaming the C++ member leaves documents as they
  // are; changing the string changes the format.
  static constexpr auto members = std::tuple{
      optional("name", &T::name),
      optional("host", &T::host),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadPort> {
  using T = spec::WorkloadPort;
  static constexpr std::string_view name = "WorkloadPort";
  static constexpr RecordOptions options = spec::kSpecObject;
  // Routes are a plain vector, so a missing key and an empty list read alike, and neither is
  // written back.
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      required("port", &T::port),
      optional("protocol", &T::protocol),
      defaulted("routes", &T::routes).omit_if_empty(),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadSpread> {
  using T = spec::WorkloadSpread;
  static constexpr std::string_view name = "WorkloadSpread";
  static constexpr RecordOptions options = spec::kSpecObject;
  // Keys are in camel case where the members use underscores, so neither can be derived by copying
  // the other.
  static constexpr auto members = std::tuple{
      required("topologyKey", &T::topology_key),
      defaulted("maxSkew", &T::max_skew),
      optional("whenUnsatisfiable", &T::when_unsatisfiable),
  };
};

template <>
struct tav::json::Record<tav::spec::Toleration> {
  using T = spec::Toleration;
  static constexpr std::string_view name = "Toleration";
  static constexpr RecordOptions options = spec::kSpecObject;
  // With no required key here, an empty table reads as a toleration with nothing set.
  static constexpr auto members = std::tuple{
      optional("key", &T::key),
      optional("operator", &T::op),
      optional("value", &T::value),
      optional("effect", &T::effect),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadPodMonitor> {
  using T = spec::WorkloadPodMonitor;
  static constexpr std::string_view name = "WorkloadPodMonitor";
  static constexpr RecordOptions options = spec::kSpecObject;
  // Only the port is needed; path and timings stay unset when missing, and no default is supplied
  // here.
  static constexpr auto members = std::tuple{
      required("port", &T::port),
      optional("path", &T::path),
      optional("interval", &T::interval),
      optional("scrapeTimeout", &T::scrape_timeout),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadResources> {
  using T = spec::WorkloadResources;
  static constexpr std::string_view name = "WorkloadResources";
  static constexpr RecordOptions options = spec::kSpecObject;
  // Each map is left out on its own when empty, so limits without requests write only the limits.
  static constexpr auto members = std::tuple{
      defaulted("requests", &T::requests).omit_if_empty(),
      defaulted("limits", &T::limits).omit_if_empty(),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadPersistence> {
  using T = spec::WorkloadPersistence;
  static constexpr std::string_view name = "WorkloadPersistence";
  static constexpr RecordOptions options = spec::kSpecObject;
  // Size is required, so a persistence table cannot be given just to name a storage class.
  static constexpr auto members = std::tuple{
      required("size", &T::size),
      optional("storageClass", &T::storage_class),
  };
};

template <>
struct tav::json::Record<tav::spec::Workload> {
  using T = spec::Workload;
  static constexpr std::string_view name = "Workload";
  static constexpr RecordOptions options = spec::kSpecObject;
  // A new field of Workload needs an entry here to be read and written, whereas the defaulted
  // equality picks it up by itself. Use optional where a missing key must stay distinct, and
  // defaulted with omit_if_empty for lists and maps where missing and empty mean the same.
  static constexpr auto members = std::tuple{
      required("connector", &T::connector),
      required("agentKind", &T::agent_kind),
      required("version", &T::version),
      optional("image", &T::image),
      defaulted("replicas", &T::replicas),  // written also when 1
      defaulted("labels", &T::labels).omit_if_empty(),
      defaulted("podAnnotations", &T::pod_annotations).omit_if_empty(),
      defaulted("ports", &T::ports).omit_if_empty(),
      optional("resources", &T::resources),
      optional("persistence", &T::persistence),
      defaulted("volumes", &T::volumes).omit_if_empty(),
      optional("maxUnavailable", &T::max_unavailable),
      defaulted("nodeSelector", &T::node_selector).omit_if_empty(),
      defaulted("tolerations", &T::tolerations).omit_if_empty(),
      optional("priorityClassName", &T::priority_class_name),
      defaulted("topologySpread", &T::topology_spread).omit_if_empty(),
      defaulted("env", &T::env).omit_if_empty(),
      optional("podMonitor", &T::pod_monitor),
  };
};
