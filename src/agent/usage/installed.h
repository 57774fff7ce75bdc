// Which configured products are installed on this host and in which versions, from the uninstall
// entries of the registry (64-bit view first, then 32-bit). Read anew at every collection; never
// fails: whatever cannot be read only shortens the list.
#pragma once

#include <vector>

#include "agent/usage/matching.h"
#include "agent/usage/metrics.h"
#include "platform/uninstall_registry.h"

namespace tav::agent::usage {

// The (product, version) pairs, ordered by product then version, each once.
std::vector<InstalledProduct> installed_products(platform::UninstallRegistry& registry,
                                                 const ProductMatcher& matcher);

}  // namespace tav::agent::usage
