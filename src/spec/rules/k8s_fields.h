// Tests of names and values that a Workload hands to Kubernetes objects: object and label names,
// quantities, config map keys, paths inside volumes, downward-API field paths and pod annotation
// keys. Each is a pure yes/no over the bytes of a text, case-sensitive; character classes name
// ASCII characters only, so a non-ASCII character fails wherever a class applies.
#pragma once

#include <cstddef>
#include <string_view>

namespace tav::spec {

// The annotation domain through which the connector manages its pods; authors may not set keys
// under it.
inline constexpr std::string_view kOwnAnnotationDomain = "tavolin.io";

// 1 to `limit` bytes of a-z, 0-9 and "-", neither first nor last a "-".
bool is_dns_label(std::string_view text, std::size_t limit);

// At most 253 bytes whose every "."-separated piece is a DNS label of at most 63 bytes (so no empty
// text, no leading, trailing or doubled dot).
bool is_dns_subdomain(std::string_view text);

// A Kubernetes quantity as the Workload rules take it: a decimal numeral that is not below zero
// ("+2", ".5", "1e3", "-0"; too large a numeral counts as infinity) followed by nothing or one of the
// suffixes m, k, M, G, T, Ki, Mi, Gi, Ti. The suffix is the trailing run of ASCII letters, so "1e" is
// 1 with the suffix "e" and fails.
bool is_quantity(std::string_view text);

// 1 to 253 bytes of ASCII letters, digits, "-", "." and "_", other than "." and "..".
bool is_object_key(std::string_view text);

// Non-empty, not beginning with "/", and no "/"-separated piece empty or "..".
bool is_relative_path(std::string_view text);

// limits.* or requests.* of cpu, memory and ephemeral-storage.
bool is_container_resource_field(std::string_view text);

// A pod field of the downward API that a container's environment can take: the name, namespace and
// uid of the pod, its node and service account, host and pod IPs, and one label or annotation
// (metadata.labels['<key>'], the key non-empty and free of single quotes).
bool is_pod_field_path(std::string_view text);

// A metadata field that a downward-API volume can project: metadata.labels, metadata.annotations,
// or a pod field under metadata.
bool is_metadata_field_path(std::string_view text);

// Pod annotations that belong to the connector (kOwnAnnotationDomain and "/") or change the pods'
// security profile: AppArmor and seccomp annotations, and OpenShift's required security context
// constraint.
bool is_reserved_pod_annotation(std::string_view key);

}  // namespace tav::spec
