// The shared state behind `Semaphore`, `Mutex` and `Notify`: a count of free permits, capped at a
// maximum, and the FIFO queue of coroutines waiting for one.
//
// Invariant: while anybody waits, no permit is free (a returned permit goes straight to the first
// waiter). One std::mutex guards the count and the queue; it is never held while a waiter runs.
// `Permit`s and the cancellation handlers of waiters hold the pool by shared_ptr, so either may
// outlive the semaphore that made the pool.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/async/internal/waiter_list.h"
#include "base/async/io_result.h"
#include "base/async/semaphore.h"

namespace tav::async::internal {

class PermitPool final : public std::enable_shared_from_this<PermitPool>, public WaiterOwner {
 public:
  using Signature = void(boost::system::error_code, Permit);

  PermitPool(std::size_t permits, std::size_t max_permits) : permits_(permits), max_permits_(max_permits) {}

  // A permit now, or none when none is free.
  std::optional<Permit> try_take();

  // Waits for a permit of `pool`, following the calling coroutine's cancellation slot (see
  // semaphore.h). Takes the pool by value so that the wait keeps it alive.
  static boost::asio::awaitable<IoResult<Permit>> take(std::shared_ptr<PermitPool> pool);

  // Hands one permit to the first waiter, or adds it to the free count (never above the maximum).
  void give_back();

  // Fails every waiter with `operation_aborted`: the owner's destructor, after which nobody can
  // start a new wait.
  void abort_waiters();

  std::size_t available() const;

  void drop_waiters(const boost::asio::execution_context& context) override;

  // Ends the life of `permit` without giving it back: a `Notify` consumes its permits.
  static void consume(Permit& permit) { permit.pool_.reset(); }

 private:
  void enqueue(boost::asio::any_completion_handler<Signature> handler,
               const boost::asio::any_io_executor& executor);
  void cancel(std::uint64_t waiter_id);

  mutable std::mutex mutex_;
  std::size_t permits_;  // free permits; zero whenever `waiters_` is not empty
  const std::size_t max_permits_;
  WaiterList<Signature> waiters_;
};

}  // namespace tav::async::internal
