// The service's care of the desktop between runs: every few seconds the engines hand a disconnected
// session to the console (when that is configured or was asked for) and, about once a minute, clean
// a desktop that a cleanup left unclean. Runs until cancelled.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/service/service_shared.h"

namespace tav::agent::service {

inline constexpr auto kDesktopUpkeepEvery = std::chrono::seconds(5);

// Each upkeep that ends is counted in the shared state's `task_work`.
boost::asio::awaitable<void> keep_desktop(std::shared_ptr<ServiceShared> shared);

}  // namespace tav::agent::service
