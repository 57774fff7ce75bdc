// The log target of the service: enrolment, check-ins, configurations, monitors and their results.
#pragma once

namespace spdlog {
class logger;
}

namespace tav::agent::service {

spdlog::logger& service_log();

}  // namespace tav::agent::service
