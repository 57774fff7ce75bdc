// The rules of Workload documents: a Vector agent that a connector deploys into a Kubernetes
// namespace. In order, every broken rule one finding (code "workload.<rule>"):
//
//    1 name             a DNS label of at most 52 characters ("workload.name", at metadata.name)
//    2 connector        <cluster>/<namespace>: a DNS subdomain and a DNS label
//    3 agentKind        vector
//    4 version          a Vector version (lenient: v0.40, 1) without white space
//    5 image            a repository without tag or digest
//    6 replicas         at most 100
//    7 labels           no k8s.* keys (the connector's); label keys and values
//    8 podAnnotations   label-key keys, none of the connector's or a security profile's
//    9 ports, routes    unique DNS-label names; not 0 or 8686 (the Vector API); TCP, or UDP
//                       without routes; unique route names and DNS host names
//   10 topologySpread   label keys, maxSkew 1 to 10, ScheduleAnyway or DoNotSchedule
//   11 env              unique identifiers, not VECTOR_*, TAVOLIN_* or LD_*; a value or exactly
//                       one sound source
//   12 podMonitor       one of the accepted ports, an absolute path, durations like 30s or 1m
//   13 resources        cpu, memory or ephemeral-storage with quantities
//   14 persistence      a quantity size, a DNS storage class
//   15 volumes          unique DNS-label names other than tmp, data, identity and bootstrap;
//                       exactly one sound source; mounts outside the agent's own directories
//   16 tolerations      Equal or Exists; NoSchedule, PreferNoSchedule or NoExecute
//   17 priorityClassName  a DNS subdomain
//
// Steps 1 and 9 share the name test: a route without a name is named <workload>-<port>, and a
// name made from a workload name already refused is not refused again.
#pragma once

#include "spec/objects/workload.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_workload(Validation& check, const Workload& workload);

inline constexpr std::size_t kMaxWorkloadNameChars = 52;
inline constexpr std::uint32_t kMaxReplicas = 100;

}  // namespace tav::spec
