// A cancellation flag that coroutines can both poll and wait on.
//
// Copies share one flag: cancel any copy and every copy reports it. `cancel()` is sticky, can be
// called from any thread any number of times, and wakes every current waiter; a `wait()` started
// after it completes at once. `wait()` is an ordinary awaitable, so a task can give up on work when
// the token fires: `co_await (work() || token.wait())`.
//
// Cancellation of the wait itself: `wait()` follows its coroutine's cancellation slot; a cancelled
// wait (for example the loser of an `||` race) leaves the token's waiter list at once and completes
// with `operation_aborted`. Cancelling a wait never cancels the token.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/async/io_result.h"

namespace tav::async {

namespace internal {
class TokenState;
}

class CancellationToken {
 public:
  // A new token, not cancelled.
  CancellationToken();

  // Cancels the token and wakes every waiter.
  void cancel() const;

  bool is_cancelled() const;

  // Succeeds once the token is cancelled; fails with `operation_aborted` when the wait itself is
  // cancelled first.
  boost::asio::awaitable<IoResult<void>> wait() const;

 private:
  std::shared_ptr<internal::TokenState> state_;
};

}  // namespace tav::async
