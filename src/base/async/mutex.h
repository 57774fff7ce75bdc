// A mutual-exclusion lock for coroutines: FIFO, with a try-lock; the lock is held by a `Permit`.
//
// Usable from any thread of any executor without a strand. Waiters get the lock in arrival order;
// unlocking (dropping the `Permit`) hands it straight to the longest waiter, which resumes on its own
// executor. Hold it across suspension points only where the protected work itself must be
// serialised; short non-suspending sections belong behind a std::mutex.
//
// Cancellation: `lock()` follows its coroutine's cancellation slot. A cancelled waiter leaves the
// queue and gets `operation_aborted` without the lock; a lock granted at the moment of cancellation
// travels as a `Permit` and is released wherever that value is dropped, so the lock is never lost.
// Destroying the mutex fails its waiters with `operation_aborted`.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/async/io_result.h"
#include "base/async/semaphore.h"

namespace tav::async {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits for the lock; it is held until the returned `Permit` is dropped or released. Fails only
  // with `operation_aborted` (cancelled, or the mutex destroyed).
  boost::asio::awaitable<IoResult<Permit>> lock() { return lock_.acquire(); }

  // The lock now, or none when it is held (or others already wait for it).
  std::optional<Permit> try_lock() { return lock_.try_acquire(); }

  // True while somebody holds the lock; a snapshot for diagnostics and tests.
  bool is_locked() const { return lock_.available() == 0; }

 private:
  Semaphore lock_{1};
};

}  // namespace tav::async
