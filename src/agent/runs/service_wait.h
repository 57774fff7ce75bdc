// The service's waits on the runtime's steady timer.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace tav::agent {

// Sleeps for `duration` (negative: not at all) on the steady timer. False when it was cancelled.
boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration duration);

}  // namespace tav::agent
