// The upstream proxy of the configuration: resolved by the runner's own settings code, which every
// other entry point (local runs, the paired runner) uses too.
#pragma once

#include "agent/config/environment.h"
#include "runner/proxy/upstream_proxy.h"

namespace tav::agent::config {

using runner::proxy::ProxyEndpoint;
using runner::proxy::upstream_proxy_from_env;
using runner::proxy::UpstreamProxy;

}  // namespace tav::agent::config
