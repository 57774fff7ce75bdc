// The environment variables and volumes of a workload's pods: a variable holds a literal value or
// names where its value comes from (a key of a config map or secret, a pod field, a container
// resource); a volume is mounted at a path and filled from a config map, a secret, a claim, an
// empty directory or a projection of several sources.
//
// Only the structure is read. A variable with both a value and a source (or neither), a volume
// with several sources (or none) and a projection naming several objects all read; validation
// judges them, and every name, path and quantity stays the text written.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "spec/objects/object.h"

namespace tav::spec {

// A key of a config map or of a secret.
struct WorkloadKeyRef {
  std::string name;
  std::string key;
  std::optional<bool> is_optional;  // unset differs from false: a given false is written back
  friend bool operator==(const WorkloadKeyRef&, const WorkloadKeyRef&) = default;
};

struct WorkloadFieldRef {
  std::string field_path;
  friend bool operator==(const WorkloadFieldRef&, const WorkloadFieldRef&) = default;
};

struct WorkloadResourceFieldRef {
  std::string resource;
  std::optional<std::string> divisor;  // a quantity text
  friend bool operator==(const WorkloadResourceFieldRef&, const WorkloadResourceFieldRef&) = default;
};

struct WorkloadEnvSource {
  std::optional<WorkloadKeyRef> config_map_key_ref;
  std::optional<WorkloadKeyRef> secret_key_ref;
  std::optional<WorkloadFieldRef> field_ref;
  std::optional<WorkloadResourceFieldRef> resource_field_ref;
  friend bool operator==(const WorkloadEnvSource&, const WorkloadEnvSource&) = default;
};

struct WorkloadEnv {
  std::string name;
  std::optional<std::string> value;
  std::optional<WorkloadEnvSource> value_from;
  friend bool operator==(const WorkloadEnv&, const WorkloadEnv&) = default;
};

struct WorkloadEmptyDir {
  std::optional<std::string> size_limit;  // a quantity text
  std::optional<std::string> medium;
  friend bool operator==(const WorkloadEmptyDir&, const WorkloadEmptyDir&) = default;
};

// One key of a projected object and the relative path of the file that holds its value.
struct WorkloadKeyPath {
  std::string key;
  std::string path;
  friend bool operator==(const WorkloadKeyPath&, const WorkloadKeyPath&) = default;
};

// A config map or secret projected into a volume (a table here, where a volume names one by text).
struct WorkloadProjectedObject {
  std::string name;
  std::vector<WorkloadKeyPath> items;
  std::optional<bool> is_optional;  // unset differs from false
  friend bool operator==(const WorkloadProjectedObject&, const WorkloadProjectedObject&) = default;
};

// One pod field and the relative path of the file that holds it.
struct WorkloadFieldPath {
  std::string path;
  std::string field_path;
  friend bool operator==(const WorkloadFieldPath&, const WorkloadFieldPath&) = default;
};

struct WorkloadDownwardApi {
  std::vector<WorkloadFieldPath> items;  // required, may be empty
  friend bool operator==(const WorkloadDownwardApi&, const WorkloadDownwardApi&) = default;
};

struct WorkloadProjection {
  std::optional<WorkloadProjectedObject> config_map;
  std::optional<WorkloadProjectedObject> secret;
  std::optional<WorkloadDownwardApi> downward_api;
  friend bool operator==(const WorkloadProjection&, const WorkloadProjection&) = default;
};

struct WorkloadProjected {
  std::vector<WorkloadProjection> sources;  // required, may be empty
  friend bool operator==(const WorkloadProjected&, const WorkloadProjected&) = default;
};

struct WorkloadVolume {
  std::string name;
  std::string mount_path;
  bool read_only = true;                  // mounted read-only unless the author says otherwise
  std::optional<std::string> config_map;  // the config map's name
  std::optional<std::string> secret;      // the secret's name
  std::optional<std::string> persistent_volume_claim;
  std::optional<WorkloadEmptyDir> empty_dir;
  std::optional<WorkloadProjected> projected;
  friend bool operator==(const WorkloadVolume&, const WorkloadVolume&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::WorkloadKeyRef> {
  using T = spec::WorkloadKeyRef;
  static constexpr std::string_view name = "WorkloadKeyRef";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      required("key", &T::key),
      optional("optional", &T::is_optional),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadFieldRef> {
  using T = spec::WorkloadFieldRef;
  static constexpr std::string_view name = "WorkloadFieldRef";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("fieldPath", &T::field_path),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadResourceFieldRef> {
  using T = spec::WorkloadResourceFieldRef;
  static constexpr std::string_view name = "WorkloadResourceFieldRef";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("resource", &T::resource),
      optional("divisor", &T::divisor),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadEnvSource> {
  using T = spec::WorkloadEnvSource;
  static constexpr std::string_view name = "WorkloadEnvSource";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("configMapKeyRef", &T::config_map_key_ref),
      optional("secretKeyRef", &T::secret_key_ref),
      optional("fieldRef", &T::field_ref),
      optional("resourceFieldRef", &T::resource_field_ref),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadEnv> {
  using T = spec::WorkloadEnv;
  static constexpr std::string_view name = "WorkloadEnv";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      optional("value", &T::value),
      optional("valueFrom", &T::value_from),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadEmptyDir> {
  using T = spec::WorkloadEmptyDir;
  static constexpr std::string_view name = "WorkloadEmptyDir";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("sizeLimit", &T::size_limit),
      optional("medium", &T::medium),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadKeyPath> {
  using T = spec::WorkloadKeyPath;
  static constexpr std::string_view name = "WorkloadKeyPath";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("key", &T::key),
      required("path", &T::path),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadProjectedObject> {
  using T = spec::WorkloadProjectedObject;
  static constexpr std::string_view name = "WorkloadProjectedObject";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      defaulted("items", &T::items).omit_if_empty(),
      optional("optional", &T::is_optional),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadFieldPath> {
  using T = spec::WorkloadFieldPath;
  static constexpr std::string_view name = "WorkloadFieldPath";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("path", &T::path),
      required("fieldPath", &T::field_path),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadDownwardApi> {
  using T = spec::WorkloadDownwardApi;
  static constexpr std::string_view name = "WorkloadDownwardApi";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("items", &T::items),  // written also when empty
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadProjection> {
  using T = spec::WorkloadProjection;
  static constexpr std::string_view name = "WorkloadProjection";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      optional("configMap", &T::config_map),
      optional("secret", &T::secret),
      optional("downwardAPI", &T::downward_api),
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadProjected> {
  using T = spec::WorkloadProjected;
  static constexpr std::string_view name = "WorkloadProjected";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("sources", &T::sources),  // written also when empty
  };
};

template <>
struct tav::json::Record<tav::spec::WorkloadVolume> {
  using T = spec::WorkloadVolume;
  static constexpr std::string_view name = "WorkloadVolume";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      required("mountPath", &T::mount_path),
      defaulted("readOnly", &T::read_only),  // written also when false
      optional("configMap", &T::config_map),
      optional("secret", &T::secret),
      optional("persistentVolumeClaim", &T::persistent_volume_claim),
      optional("emptyDir", &T::empty_dir),
      optional("projected", &T::projected),
  };
};
