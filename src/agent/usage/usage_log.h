// The log target of usage collection, shared by the collector, its workers and the metrics endpoint.
#pragma once

namespace spdlog {
class logger;
}

namespace tav::agent::usage {

spdlog::logger& usage_log();

}  // namespace tav::agent::usage
