// A counting semaphore for coroutines, and the `Permit` that holds one of its permits.
//
// Usable from any thread of any executor; no strand is needed. Waiters are served strictly in
// arrival order (FIFO): a free permit is never taken by a newcomer while others wait, and a returned
// permit goes straight to the longest waiter. A woken waiter resumes on its own executor.
//
// Cancellation: `acquire()` follows its coroutine's cancellation slot (so it can lose an `||` race
// or a `with_timeout`). A cancelled waiter leaves the queue and gets `operation_aborted`; it holds
// no permit. Because a granted permit travels as a `Permit` value, a grant that meets a cancellation
// on its way (for example the losing side of a race) is given back when that value is dropped: no
// permit is ever lost. Destroying the semaphore fails its waiters with `operation_aborted`; permits
// still held stay valid and are simply returned to nobody.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/async/io_result.h"

namespace tav::async {

namespace internal {
class PermitPool;
}

// One permit of a `Semaphore` (or the lock of a `Mutex`), given back when destroyed. Movable, not
// copyable; may be moved to and dropped on any thread.
class Permit {
 public:
  // Holds nothing.
  Permit() = default;
  Permit(Permit&& other) noexcept = default;
  Permit& operator=(Permit&& other) noexcept;
  ~Permit();

  // True while this value holds a permit.
  explicit operator bool() const { return pool_ != nullptr; }

  // Gives the permit back now (to the longest waiter, if any); afterwards this value holds nothing.
  void release();

 private:
  friend class internal::PermitPool;
  explicit Permit(std::shared_ptr<internal::PermitPool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<internal::PermitPool> pool_;  // null when empty
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore();

  // Waits for a permit. Fails only with `operation_aborted`: the wait was cancelled or the
  // semaphore destroyed.
  boost::asio::awaitable<IoResult<Permit>> acquire();

  // A permit now, or none when no permit is free (or others are already waiting for one).
  std::optional<Permit> try_acquire();

  // Permits free right now; a snapshot for diagnostics and tests.
  std::size_t available() const;

 private:
  std::shared_ptr<internal::PermitPool> pool_;
};

}  // namespace tav::async
