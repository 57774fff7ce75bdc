/*
 * Runs the Workload rules over one typed body and appends a finding to the shared Validation for
 * each rule that is broken. No step ends the run, so a single pass can report problems in many
 * fields. The helpers here judge one part of the body each, while ports, environment, pod monitor
 * and volumes go to functions of workload_internal. Two results travel between steps: the verdict
 * on the name goes into the port check, and the port names that it returns go into the pod monitor
 * check, so these steps must keep their order.
 */
#include "spec/rules/workload_rules.h"

#include <fmt/core.h>

#include <array>
#include <set>
#include <string>

#include "base/text/quote.h"
#include "core/agent_kind.h"
#include "core/selector.h"
#include "spec/objects/version.h"
#include "spec/rules/internal/workload_rules.h"
#include "spec/rules/k8s_fields.h"
#include "spec/rules/names.h"
#include "spec/rules/value_rules.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxDnsLabelChars = 63;
constexpr std::uint32_t kMaxSkew = 10;
constexpr std::string_view kConnectorLabelPrefix = "k8s.";
// A domain reserved for documentation, so the example names nobody's real annotations.
constexpr std::string_view kExampleAnnotationKey = "example.com/name";

constexpr std::array<std::string_view, 3> kResourceNames = {"cpu", "memory", "ephemeral-storage"};

// Compares exactly, case included: "exists" does not match "Exists".
bool is_one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
  for (std::string_view choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

bool is_connector(std::string_view connector) {
  const std::size_t slash = connector.find('/');
  if (slash == std::string_view::npos) return false;
  // The split is at the first slash, so "prod/logs/x" leaves "logs/x" as the namespace, which is
  // refused because a DNS label holds no slash.
  return is_dns_subdomain(connector.substr(0, slash)) &&
         is_dns_label(connector.substr(slash + 1), kMaxDnsLabelChars);
}

bool is_image_repository(std::string_view image) {
  // In an image reference ":" introduces a tag and "@" a digest, so "team/agent" passes and
  // "team/agent:1.0" does not.
  return !image.empty() && image.find_first_of(" :@") == std::string_view::npos;
}

void check_scalars(Validation& check, const Workload& workload) {
  if (!is_connector(workload.connector)) {
    check.report("workload.connector", "spec.connector",
                 fmt::format("connector {} is not <cluster>/<namespace>", text::quoted(workload.connector)));
  }
  if (workload.agent_kind != core::AgentKind::Vector) {
    check.report("workload.agent_kind", "spec.agentKind", "Workloads run Vector");
  }
  // The lenient reader trims white space, so " 0.40.1" reads; the image tag it becomes would not.
  if (!parse_lenient_version(workload.version) || has_white_space(workload.version)) {
    check.report("workload.version", "spec.version",
                 fmt::format("version {} is not a Vector version", text::quoted(workload.version)));
  }
  // An image left out is accepted, while one given as empty text is refused.
  if (workload.image && !is_image_repository(*workload.image)) {
    check.report("workload.image", "spec.image", "image is a repository without tag or digest");
  }
  if (workload.replicas > kMaxReplicas)
    check.report("workload.replicas", "spec.replicas", "replicas is at most 100");
}

void check_labels_and_annotations(Validation& check, const Workload& workload) {
  // Two passes put the findings about reserved keys ahead of those about malformed labels. A k8s.*
  // label with an invalid value appears in both.
  for (const auto& [key, value] : workload.labels) {
    if (!key.starts_with(kConnectorLabelPrefix)) continue;
    check.report("workload.labels", "spec.labels",
                 fmt::format("label {}: k8s.* labels come from the connector", text::quoted(key)));
  }
  for (const auto& [key, value] : workload.labels) {
    if (core::check_label_key(key) && is_label_value(value)) continue;
    check.report("workload.labels", "spec.labels", fmt::format("invalid label {}", text::quoted(key)));
  }
  for (const auto& [key, value] : workload.pod_annotations) {
    // The reserved test runs only on a well-formed key, so an annotation gets at most one finding.
    // Its value is not looked at.
    if (!core::check_label_key(key)) {
      check.report(
          "workload.pod_annotations", "spec.podAnnotations",
          fmt::format("annotation {} is not a key like {}", text::quoted(key), kExampleAnnotationKey));
    } else if (is_reserved_pod_annotation(key)) {
      check.report("workload.pod_annotations", "spec.podAnnotations",
                   fmt::format("annotation {} is the connector's or changes the pods' security profile",
                               text::quoted(key)));
    }
  }
}

void check_topology_spread(Validation& check, const Workload& workload) {
  for (const WorkloadSpread& spread : workload.topology_spread) {
    // All conditions fold into one flag, so a constraint with several problems makes one finding,
    // whose message states the whole rule. A maxSkew of 0 or 11 fails; whenUnsatisfiable is judged
    // only when given.
    const bool fits = core::check_label_key(spread.topology_key) && spread.max_skew >= 1 &&
                      spread.max_skew <= kMaxSkew &&
                      (!spread.when_unsatisfiable ||
                       is_one_of(*spread.when_unsatisfiable, {"ScheduleAnyway", "DoNotSchedule"}));
    if (fits) continue;
    check.report(
        "workload.topology_spread", "spec.topologySpread",
        fmt::format("topologySpread {}: a label key, maxSkew 1 to 10, whenUnsatisfiable ScheduleAnyway "
                    "or DoNotSchedule",
                    text::quoted(spread.topology_key)));
  }
}

void check_resources(Validation& check, const WorkloadResources& resources) {
  // Requests come first, then limits, through the same test. The two are not compared with each
  // other, so a request larger than its limit makes no finding here.
  for (const auto* entries : {&resources.requests, &resources.limits}) {
    for (const auto& [name, quantity] : *entries) {
      const bool known =
          std::find(kResourceNames.begin(), kResourceNames.end(), name) != kResourceNames.end();
      // Both halves must hold: an unknown name such as "gpu" is refused however good its quantity
      // is.
      if (known && is_quantity(quantity)) continue;
      check.report("workload.resources", "spec.resources",
                   fmt::format("{} = {}: cpu, memory or ephemeral-storage with a quantity", name,
                               text::quoted(quantity)));
    }
  }
}

void check_persistence(Validation& check, const WorkloadPersistence& persistence) {
  if (!is_quantity(persistence.size)) {
    check.report("workload.persistence", "spec.persistence.size",
                 fmt::format("size {} is not a quantity", text::quoted(persistence.size)));
  }
  // The size is tested unconditionally above, but a storage class only when the document names
  // one.
  if (persistence.storage_class && !is_dns_subdomain(*persistence.storage_class)) {
    check.report("workload.persistence", "spec.persistence.storageClass", "storageClass is a DNS name");
  }
}

void check_tolerations(Validation& check, const Workload& workload) {
  for (const Toleration& toleration : workload.tolerations) {
    // Operator and effect are each optional, so a toleration that leaves out both passes. When
    // both are wrong there is still one finding, because the message covers the two.
    const bool fits = (!toleration.op || is_one_of(*toleration.op, {"Equal", "Exists"})) &&
                      (!toleration.effect ||
                       is_one_of(*toleration.effect, {"NoSchedule", "PreferNoSchedule", "NoExecute"}));
    if (fits) continue;
    check.report(
        "workload.toleration", "spec.tolerations",
        "a toleration's operator is Equal or Exists, its effect NoSchedule, PreferNoSchedule or NoExecute");
  }
}

}  // namespace

void check_workload(Validation& check, const Workload& workload) {
  const std::string& name = check.metadata().name;
  // The verdict is kept for the port check. With a refused name such as "My_App", the route names
  // derived from it would fail for the same reason, and check_ports uses the flag to leave those
  // out.
  const bool name_ok = is_dns_label(name, kMaxWorkloadNameChars);
  if (!name_ok) {
    check.report("workload.name", "metadata.name",
                 "a Workload's name is a DNS label of at most 52 characters");
  }
  check_scalars(check, workload);
  check_labels_and_annotations(check, workload);
  // Holds the accepted port names, which the pod monitor step below looks its port up in.
  const std::set<std::string> ports = workload_internal::check_ports(check, workload, name, name_ok);
  check_topology_spread(check, workload);
  workload_internal::check_env(check, workload);
  // Optional blocks are dereferenced only after a presence test; one that is left out breaks no
  // rule of its own.
  if (workload.pod_monitor) workload_internal::check_pod_monitor(check, *workload.pod_monitor, ports);
  if (workload.resources) check_resources(check, *workload.resources);
  if (workload.persistence) check_persistence(check, *workload.persistence);
  workload_internal::check_volumes(check, workload);
  check_tolerations(check, workload);
  if (workload.priority_class_name && !is_dns_subdomain(*workload.priority_class_name)) {
    check.report("workload.priority_class", "spec.priorityClassName", "priorityClassName is a DNS name");
  }
}

}  // namespace tav::spec
