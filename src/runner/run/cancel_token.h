// The token through which a run is cancelled from outside it: the agent fires it when the server
// withdraws a case (or hands out the same case again), and the run watches it for as long as it
// runs.
//
// A fired token is final. Firing sets the flag before it wakes the waiters, and a wait registers
// before it reads the flag, so a firing that races with a wait is never missed; nothing polls.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/async/cancellation_token.h"

namespace tav::runner::engine {
class RunControl;
}  // namespace tav::runner::engine

namespace tav::runner::run {

class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Fires the token and wakes every task waiting on it; may be called from any thread, any number
  // of times.
  void cancel() { token_.cancel(); }
  bool is_cancelled() const { return token_.is_cancelled(); }

  // Completes once the token has fired (at once when it has already). Cancelling the wait (the loser
  // of a race, say) takes it off the token's waiters and leaves the token as it was.
  boost::asio::awaitable<void> cancelled() const;

 private:
  async::CancellationToken token_;
};

// The body of a run's cancellation watcher: waits for `token`, then stops the run through
// `control` with "cancelled" (which changes nothing once the cleanup phase has begun) and ends,
// letting go of both. The run spawns it beside itself and aborts it when the run ends.
boost::asio::awaitable<void> cancelled_error(std::shared_ptr<CancelToken> token,
                                             std::shared_ptr<engine::RunControl> control);

}  // namespace tav::runner::run
