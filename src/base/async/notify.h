// A one-permit wake-up for coroutines: `notify()` wakes the longest waiter, or, when nobody waits,
// is kept (at most one) for the next `wait()`, so a wake-up sent before its waiter arrives is not
// lost and two unanswered notifications still wake only once.
//
// Usable from any thread of any executor without a strand; waiters are woken in arrival order and
// resume on their own executor.
//
// Cancellation: `wait()` follows its coroutine's cancellation slot. A cancelled waiter leaves the
// queue and gets `operation_aborted`. A notification that reaches a waiter whose coroutine has been
// cancelled before it resumed is handed on (to the next waiter, or kept) rather than consumed.
// Limit: in an `||` race whose rival completes in the very same instant on another thread, Asio may
// pick the rival after the wait has already consumed its notification. Destroying the `Notify`
// fails its waiters with `operation_aborted`.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/async/io_result.h"

namespace tav::async {

namespace internal {
class PermitPool;
}

class Notify {
 public:
  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;
  ~Notify();

  // Wakes the longest waiter, or keeps one notification for the next `wait()`.
  void notify();

  // Waits for a notification, consuming it. Fails only with `operation_aborted` (cancelled, or the
  // `Notify` destroyed).
  boost::asio::awaitable<IoResult<void>> wait();

  // Consumes a kept notification without waiting; false when none is kept.
  bool try_wait();

 private:
  std::shared_ptr<internal::PermitPool> pool_;
};

}  // namespace tav::async
