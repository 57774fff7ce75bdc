#include "base/async/notify.h"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/internal/permit_pool.h"

namespace tav::async {

namespace asio = boost::asio;

namespace {

asio::awaitable<IoResult<void>> wait_for_permit(std::shared_ptr<internal::PermitPool> pool) {
  auto permit = co_await internal::PermitPool::take(std::move(pool));
  if (!permit) co_return permit.error();
  // Cancelled after the notification was handed over but before this coroutine resumed: whoever
  // cancelled will not look at this result, so the notification goes back (dropping the permit).
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return asio::error::operation_aborted;
  internal::PermitPool::consume(permit.value());
  co_return ok();
}

}  // namespace

Notify::Notify() : pool_(std::make_shared<internal::PermitPool>(/*permits=*/0, /*max_permits=*/1)) {}

Notify::~Notify() { pool_->abort_waiters(); }

void Notify::notify() { pool_->give_back(); }

asio::awaitable<IoResult<void>> Notify::wait() { return wait_for_permit(pool_); }

bool Notify::try_wait() {
  auto permit = pool_->try_take();
  if (!permit) return false;
  internal::PermitPool::consume(*permit);
  return true;
}

}  // namespace tav::async
