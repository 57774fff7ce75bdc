// The service's care of the desktop between runs: every few seconds the engines hand a disconnected
// session to the console (when that is configured or was asked for) and, about once a minute, clean
// a desktop that a cleanup left unclean. Runs until cancelled.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/runs/engines.h"
#include "base/time/clock.h"

namespace tav::agent::service {

inline constexpr auto kDesktopUpkeepEvery = std::chrono::seconds(5);

boost::asio::awaitable<void> keep_desktop(std::shared_ptr<runs::Engines> engines,
                                          std::shared_ptr<const time::Clock> clock);

}  // namespace tav::agent::service
