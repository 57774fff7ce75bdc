/*
 * Hands permits between coroutines through a pool that `Permit` values and waiting coroutines
 * share, so it can outlive its `Semaphore`. `take` first tries for a free permit, then queues its
 * handler; `give_back` passes a permit to the first waiter or, with none, counts it as free.
 * Permits are free only while nobody waits: `enqueue` queues only at zero, and `give_back` adds to
 * the count only when the queue is empty.
 */
#include "base/async/semaphore.h"

#include <limits>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/internal/permit_pool.h"

namespace tav::async {

namespace asio = boost::asio;

Permit& Permit::operator=(Permit&& other) noexcept {
  // Without this check a self-assignment would give the permit back and leave the value empty.
  if (this == &other) return *this;
  release();
  pool_ = std::move(other.pool_);
  return *this;
}

Permit::~Permit() { release(); }

void Permit::release() {
  if (pool_ == nullptr) return;
  // The local keeps the pool alive through `give_back`, even when this was its last owner.
  std::shared_ptr<internal::PermitPool> pool = std::move(pool_);
  pool_ = nullptr;
  pool->give_back();
}

namespace internal {

std::optional<Permit> PermitPool::try_take() {
  const std::lock_guard lock(mutex_);
  if (permits_ == 0) return std::nullopt;
  --permits_;
  return Permit(shared_from_this());
}

// `pool` is taken by value so that the coroutine's frame owns the pool while it is suspended.
asio::awaitable<IoResult<Permit>> PermitPool::take(std::shared_ptr<PermitPool> pool) {
  if (auto permit = pool->try_take()) co_return std::move(*permit);
  try {
    // The operation is a named local, not a temporary of the co_await (see CONTRIBUTING.md).
    const auto initiate = [&pool](auto handler) {
      const asio::any_io_executor executor = asio::get_associated_executor(handler);
      pool->enqueue(std::move(handler), executor);
    };
    auto waiting = asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>&, Signature>(
        initiate, asio::as_tuple(asio::use_awaitable));
    auto [error, permit] = co_await std::move(waiting);
    if (error) co_return error;
    co_return std::move(permit);
  } catch (const boost::system::system_error& error) {
    // Asio refuses to start an operation in a coroutine that is already cancelled.
    co_return error.code();
  }
}

void PermitPool::enqueue(asio::any_completion_handler<Signature> handler,
                         const asio::any_io_executor& executor) {
  // Read before `handler` is moved into the queue.
  auto slot = asio::get_associated_cancellation_slot(handler);
  std::unique_lock lock(mutex_);
  // A permit may have come back between the caller's first look and this initiation.
  if (permits_ > 0) {
    --permits_;
    lock.unlock();
    complete_later(executor, std::move(handler), boost::system::error_code(), Permit(shared_from_this()));
    return;
  }
  const std::uint64_t id = waiters_.push(*this, std::move(handler), executor);
  // Still under the lock: neither `give_back` nor `cancel` can take this waiter until its
  // cancellation is registered. The id, unlike a pointer, is harmless once the waiter has left the
  // queue.
  on_cancellation(slot, [pool = shared_from_this(), id] { pool->cancel(id); });
}

void PermitPool::cancel(std::uint64_t waiter_id) {
  std::unique_lock lock(mutex_);
  // Whoever takes the waiter out under the lock completes it, so a grant and a cancellation never
  // both do.
  auto waiter = waiters_.take(waiter_id);
  lock.unlock();
  // Not found: the waiter was granted its permit already, and that `Permit` value gives it back
  // wherever the cancelled coroutine drops it.
  if (!waiter) return;
  complete_later(std::move(*waiter), boost::system::error_code(asio::error::operation_aborted), Permit());
}

void PermitPool::give_back() {
  std::unique_lock lock(mutex_);
  auto waiter = waiters_.take_first();
  if (!waiter) {
    // The cap merges surplus returns: with `max_permits_` 1 and no waiter, two calls leave one
    // permit.
    if (permits_ < max_permits_) ++permits_;
    return;
  }
  lock.unlock();
  // `permits_` stays at zero during this hand-over, so a concurrent `try_take` cannot grab the
  // permit.
  complete_later(std::move(*waiter), boost::system::error_code(), Permit(shared_from_this()));
}

void PermitPool::abort_waiters() {
  std::unique_lock lock(mutex_);
  auto all = waiters_.take_all();
  lock.unlock();
  for (auto& waiter : all) {
    complete_later(std::move(waiter), boost::system::error_code(asio::error::operation_aborted), Permit());
  }
}

void PermitPool::drop_waiters(const asio::execution_context& context) {
  std::unique_lock lock(mutex_);
  const auto dropped = waiters_.take_of(context);
  // `dropped` is destroyed after the unlock, its handlers never completed here. Destroying one may
  // release a `Permit` of this pool, whose `give_back` locks `mutex_` again.
  lock.unlock();
}

std::size_t PermitPool::available() const {
  const std::lock_guard lock(mutex_);
  return permits_;
}

}  // namespace internal

Semaphore::Semaphore(std::size_t permits)
    : pool_(std::make_shared<internal::PermitPool>(permits, std::numeric_limits<std::size_t>::max())) {}

Semaphore::~Semaphore() { pool_->abort_waiters(); }

asio::awaitable<IoResult<Permit>> Semaphore::acquire() { return internal::PermitPool::take(pool_); }

std::optional<Permit> Semaphore::try_acquire() { return pool_->try_take(); }

std::size_t Semaphore::available() const { return pool_->available(); }

}  // namespace tav::async
