#include "base/async/timeout.h"

#include <cstddef>
#include <vector>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/race.h"
#include "base/async/runtime.h"
#include "base/async/sleep.h"

namespace tav::async::internal {
namespace {

namespace asio = boost::asio;

asio::awaitable<boost::system::error_code> timed_race(const time::Clock& clock,
                                                      asio::awaitable<void> settling,
                                                      const std::exception_ptr& thrown,
                                                      time::MonotonicInstant at) {
  try {
    // The bound is no pause of the run's, so it stays out of the pause log.
    std::vector<asio::awaitable<void>> sides;
    sides.push_back(std::move(settling));
    sides.push_back(wait_until(clock, at));
    const std::size_t winner = co_await first_to_succeed_here(std::move(sides));
    // A sleep ends alike when its instant comes and when it is cancelled, and an operation that
    // is cancelled may throw: the race's own cancellation tells these apart.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    const bool cancelled = state.cancelled() != asio::cancellation_type::none;
    if (winner == 0 && (!thrown || !cancelled)) co_return boost::system::error_code();
    co_return boost::system::error_code(cancelled ? asio::error::operation_aborted : asio::error::timed_out);
  } catch (const boost::system::system_error& error) {
    // Asio refuses to start an operation in a coroutine that is already cancelled.
    co_return error.code();
  }
}

}  // namespace

asio::awaitable<boost::system::error_code> race_until(const time::Clock& clock,
                                                      asio::awaitable<void> settling,
                                                      const std::exception_ptr& thrown,
                                                      time::MonotonicInstant at) {
  // The race runs on a strand of its own. Asio's parallel group (1.26) crashes when its two sides
  // finish at the same moment on two threads of the pool and the caller goes straight on to its next
  // race; on a strand the two sides never finish at once. The caller's cancellation reaches the race
  // through `on_strand`, which also holds when it arrives as the race ends.
  const auto executor = co_await asio::this_coro::executor;
  try {
    co_return co_await on_strand(asio::make_strand(executor),
                                 timed_race(clock, std::move(settling), thrown, at));
  } catch (const boost::system::system_error& error) {
    co_return error.code();
  }
}

}  // namespace tav::async::internal
