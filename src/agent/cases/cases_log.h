// The log target of the case side: polls, claims, case runs and their uploads.
#pragma once

namespace spdlog {
class logger;
}

namespace tav::agent::cases {

spdlog::logger& cases_log();

}  // namespace tav::agent::cases
