// The steps of the Workload rules that live in files of their own.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "spec/objects/workload.h"
#include "spec/rules/validator.h"

namespace tav::spec::workload_internal {

// Step 9: ports and their routes. Gives the names of the ports that passed their name rule, which
// a pod monitor may refer to.
std::set<std::string> check_ports(Validation& check, const Workload& workload, std::string_view workload_name,
                                  bool workload_name_ok);

// Step 12: the pod monitor, against the accepted port names.
void check_pod_monitor(Validation& check, const WorkloadPodMonitor& monitor,
                       const std::set<std::string>& ports);

// Step 11: environment variables.
void check_env(Validation& check, const Workload& workload);

// Step 15: volumes.
void check_volumes(Validation& check, const Workload& workload);

}  // namespace tav::spec::workload_internal
