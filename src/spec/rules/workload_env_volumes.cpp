// Steps 11 and 15 of the Workload rules: the environment of the Vector container and the volumes
// mounted into it.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/text/quote.h"
#include "spec/rules/internal/workload_rules.h"
#include "spec/rules/k8s_fields.h"

namespace tav::spec::workload_internal {
namespace {

constexpr std::size_t kMaxVolumeNameChars = 63;

// Prefixes of variables that Vector, this agent or the dynamic loader read themselves.
constexpr std::array<std::string_view, 3> kReservedEnvPrefixes = {"VECTOR_", "TAVOLIN_", "LD_"};

// Volumes that the connector mounts itself.
constexpr std::array<std::string_view, 4> kReservedVolumeNames = {"tmp", "data", "identity", "bootstrap"};

// Directories of the agent's own configuration, state, credentials and scratch space.
constexpr std::array<std::string_view, 4> kReservedMountDirectories = {"/etc/vector", "/var/lib/vector",
                                                                       "/var/run/secrets", "/tmp"};

// The empty test comes first because front() needs a character. Digits are accepted from the
// second place on: "A1" passes and "1A" fails, while "-" or "." fails anywhere.
bool is_env_name(std::string_view name) {
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty() || !(is_letter(name.front()) || name.front() == '_')) return false;
  return std::all_of(name.begin(), name.end(),
                     [&is_letter](char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

bool is_key_ref(const WorkloadKeyRef& ref) { return is_dns_subdomain(ref.name) && is_object_key(ref.key); }

// Nothing when the variable has one sound source of its value, else the reason.
std::optional<std::string> env_source_problem(const WorkloadEnv& env) {
  // These three tests settle the four combinations of value and valueFrom: neither and both are
  // refused, and a value alone is sound and ends here. What is left has a valueFrom, which the
  // dereference below relies on.
  if (!env.value && !env.value_from) return "names value or valueFrom";
  if (env.value && env.value_from) return "names value or valueFrom, not both";
  if (!env.value_from) return std::nullopt;
  const WorkloadEnvSource& source = *env.value_from;
  // Each has_value() adds 0 or 1, so the sum is the number of references given. An empty valueFrom
  // gives 0 and a configMapKeyRef beside a secretKeyRef gives 2; both are refused.
  const int references = static_cast<int>(source.config_map_key_ref.has_value()) +
                         static_cast<int>(source.secret_key_ref.has_value()) +
                         static_cast<int>(source.field_ref.has_value()) +
                         static_cast<int>(source.resource_field_ref.has_value());
  if (references != 1) {
    return "valueFrom names exactly one of configMapKeyRef, secretKeyRef, fieldRef, resourceFieldRef";
  }
  // At most one of the two is set by now, so one test serves both. The loop goes over addresses to
  // avoid copying the optionals, hence the double dereference: pointer, then optional.
  for (const auto* key_ref : {&source.config_map_key_ref, &source.secret_key_ref}) {
    if (!*key_ref || is_key_ref(**key_ref)) continue;
    return fmt::format("{}/{} is not an object name and key", text::quoted((*key_ref)->name),
                       text::quoted((*key_ref)->key));
  }
  if (source.field_ref && !is_pod_field_path(source.field_ref->field_path)) {
    return fmt::format("fieldRef {} is not a pod field of the downward API",
                       text::quoted(source.field_ref->field_path));
  }
  if (const auto& resource = source.resource_field_ref) {
    // The divisor is judged only when it is given. A refused divisor yields the same reason as a
    // refused resource, and the text quotes the resource in both cases.
    if (!is_container_resource_field(resource->resource) ||
        (resource->divisor && !is_quantity(*resource->divisor))) {
      return fmt::format(
          "resourceFieldRef {}: limits or requests of cpu, memory, ephemeral-storage, a quantity as divisor",
          text::quoted(resource->resource));
    }
  }
  return std::nullopt;
}

// An object without items is accepted, because all_of holds for an empty list; its name alone then
// decides. Once items are given, a single bad key or path refuses the whole object.
bool is_projected_object(const WorkloadProjectedObject& object) {
  return is_dns_subdomain(object.name) &&
         std::all_of(object.items.begin(), object.items.end(),
                     [](const auto& item) { return is_object_key(item.key) && is_relative_path(item.path); });
}

// The explicit empty test is needed: without it all_of would accept a downwardAPI source that
// lists no items, which is refused here although a configMap or secret may leave its items out.
bool is_downward_api(const WorkloadDownwardApi& api) {
  return !api.items.empty() && std::all_of(api.items.begin(), api.items.end(), [](const auto& item) {
    return is_relative_path(item.path) && is_metadata_field_path(item.field_path);
  });
}

// Nothing when one source of a projected volume is sound, else the reason.
std::optional<std::string> projection_problem(const WorkloadProjection& source) {
  // Counted as in env_source_problem: 0 and 2 or more are both refused, so the checks below meet
  // exactly one source.
  const int named = static_cast<int>(source.config_map.has_value()) +
                    static_cast<int>(source.secret.has_value()) +
                    static_cast<int>(source.downward_api.has_value());
  if (named != 1) return "a projected source names exactly one of configMap, secret, downwardAPI";
  for (const auto* object : {&source.config_map, &source.secret}) {
    if (!*object || is_projected_object(**object)) continue;
    return fmt::format("projected {}: an object name, keys and relative paths without ..",
                       text::quoted((*object)->name));
  }
  if (source.downward_api && !is_downward_api(*source.downward_api)) {
    return "projected downwardAPI: relative paths and metadata fields (name, namespace, uid, labels, "
           "annotations)";
  }
  return std::nullopt;
}

// Nothing when the volume's emptyDir and projection are sound, else the first reason.
std::optional<std::string> volume_content_problem(const WorkloadVolume& volume) {
  // emptyDir and projected are looked at independently, so this also works on a volume that names
  // both or neither. Judging the number of sources is left to check_volumes.
  if (const auto& empty_dir = volume.empty_dir) {
    if (empty_dir->size_limit && !is_quantity(*empty_dir->size_limit))
      return "emptyDir sizeLimit is not a quantity";
    if (empty_dir->medium && *empty_dir->medium != "Memory") return "emptyDir medium is Memory or left out";
  }
  if (const auto& projected = volume.projected) {
    if (projected->sources.empty()) return "projected has no sources";
    // The first unsound source ends the search, so a projected volume gives one reason even when
    // several of its sources are bad.
    for (const WorkloadProjection& source : projected->sources) {
      if (auto problem = projection_problem(source)) return problem;
    }
  }
  return std::nullopt;
}

bool is_mount_path(std::string_view path) {
  // The ".." test looks at plain text and not at path segments, so it refuses "/a/../b" and
  // "/a..b" alike.
  if (!path.starts_with('/') || path.find("..") != std::string_view::npos) return false;
  return std::none_of(
      kReservedMountDirectories.begin(), kReservedMountDirectories.end(), [path](std::string_view dir) {
        // A directory matches as the whole path or up to a slash: "/tmp" and "/tmp/x" are refused,
        // while "/tmpfiles" passes. Without the slash test every path that merely begins with the
        // same letters would be refused. substr runs only after starts_with held, so its position
        // lies within the path.
        return path == dir || (path.starts_with(dir) && path.substr(dir.size()).starts_with('/'));
      });
}

}  // namespace

// Name and source are tested apart, so one variable can give two findings, but no more than one
// about its name.
void check_env(Validation& check, const Workload& workload) {
  std::set<std::string_view> names;
  for (const WorkloadEnv& env : workload.env) {
    // The order of the || matters: a name enters the set only once it is a valid identifier.
    // insert reports a repeat through second, so of two variables "A" only the later one is
    // refused. A repeated "LD_X" is reported as a repeat and does not reach the prefix test.
    if (!is_env_name(env.name) || !names.insert(env.name).second) {
      check.report("workload.env", "spec.env",
                   fmt::format("env name {} must be a unique identifier", text::quoted(env.name)));
    } else if (std::any_of(kReservedEnvPrefixes.begin(), kReservedEnvPrefixes.end(),
                           [&env](std::string_view prefix) { return env.name.starts_with(prefix); })) {
      check.report(
          "workload.env", "spec.env",
          fmt::format("env name {}: VECTOR_*, TAVOLIN_* and LD_* are reserved", text::quoted(env.name)));
    }
    if (auto problem = env_source_problem(env)) {
      check.report("workload.env", "spec.env", fmt::format("env {}: {}", text::quoted(env.name), *problem));
    }
  }
}

void check_volumes(Validation& check, const Workload& workload) {
  std::set<std::string_view> names;
  for (const WorkloadVolume& volume : workload.volumes) {
    const std::string name = text::quoted(volume.name);
    const bool reserved = std::find(kReservedVolumeNames.begin(), kReservedVolumeNames.end(), volume.name) !=
                          kReservedVolumeNames.end();
    // A malformed or reserved name stops the || before the insert, so the set holds acceptable
    // names only. One finding covers all three causes.
    if (!is_dns_label(volume.name, kMaxVolumeNameChars) || reserved || !names.insert(volume.name).second) {
      check.report("workload.volume", "spec.volumes",
                   fmt::format("volume name {} is reserved, repeated or no DNS label", name));
    }
    // The count does not guard what follows: a volume with two sources gets this finding and can
    // still get others about their contents.
    const int sources =
        static_cast<int>(volume.config_map.has_value()) + static_cast<int>(volume.secret.has_value()) +
        static_cast<int>(volume.persistent_volume_claim.has_value()) +
        static_cast<int>(volume.empty_dir.has_value()) + static_cast<int>(volume.projected.has_value());
    if (sources != 1) {
      check.report(
          "workload.volume", "spec.volumes",
          fmt::format("volume {} names exactly one of configMap, secret, persistentVolumeClaim, emptyDir, "
                      "projected",
                      name));
    }
    if (auto problem = volume_content_problem(volume)) {
      check.report("workload.volume", "spec.volumes", fmt::format("volume {}: {}", name, *problem));
    }
    // These three sources are bare object names, so they share one test. Names inside a projected
    // source were judged by volume_content_problem above.
    for (const auto* object : {&volume.config_map, &volume.secret, &volume.persistent_volume_claim}) {
      if (!*object || is_dns_subdomain(**object)) continue;
      check.report("workload.volume", "spec.volumes",
                   fmt::format("volume {}: the object is a DNS name", name));
      // The message names the volume and not the object, so a second finding would repeat the
      // first word for word.
      break;
    }
    if (!is_mount_path(volume.mount_path)) {
      check.report("workload.volume", "spec.volumes",
                   fmt::format("mountPath {} must be absolute and outside {}",
                               text::quoted(volume.mount_path), fmt::join(kReservedMountDirectories, ", ")));
    }
  }
}

}  // namespace tav::spec::workload_internal
