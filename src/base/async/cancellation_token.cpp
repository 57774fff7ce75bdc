#include "base/async/cancellation_token.h"

#include <atomic>
#include <mutex>
#include <tuple>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/internal/waiter_list.h"

namespace tav::async {

namespace asio = boost::asio;

namespace internal {

class TokenState final : public std::enable_shared_from_this<TokenState>, public WaiterOwner {
 public:
  using Signature = void(boost::system::error_code);

  bool is_cancelled() const { return cancelled_.load(); }

  void cancel() {
    std::unique_lock lock(mutex_);
    cancelled_.store(true);
    auto all = waiters_.take_all();
    lock.unlock();
    for (auto& waiter : all) complete_later(std::move(waiter), boost::system::error_code());
  }

  void enqueue(asio::any_completion_handler<Signature> handler, const asio::any_io_executor& executor) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(mutex_);
    if (cancelled_.load()) {
      lock.unlock();
      complete_later(executor, std::move(handler), boost::system::error_code());
      return;
    }
    const std::uint64_t id = waiters_.push(*this, std::move(handler), executor);
    on_cancellation(slot, [state = shared_from_this(), id] { state->abandon(id); });
  }

  void drop_waiters(const asio::execution_context& context) override {
    std::unique_lock lock(mutex_);
    const auto dropped = waiters_.take_of(context);
    lock.unlock();
  }

 private:
  // The wait `id` was cancelled: it leaves the list unless the token has woken it already.
  void abandon(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    auto waiter = waiters_.take(id);
    lock.unlock();
    if (!waiter) return;
    complete_later(std::move(*waiter), boost::system::error_code(asio::error::operation_aborted));
  }

  std::mutex mutex_;
  std::atomic<bool> cancelled_{false};  // written under `mutex_`, so no waiter slips in after it
  WaiterList<Signature> waiters_;
};

}  // namespace internal

namespace {

asio::awaitable<IoResult<void>> wait_for_cancel(std::shared_ptr<internal::TokenState> state) {
  if (state->is_cancelled()) co_return ok();
  try {
    // The operation is a named local, not a temporary of the co_await (see CONTRIBUTING.md).
    const auto initiate = [&state](auto handler) {
      const asio::any_io_executor executor = asio::get_associated_executor(handler);
      state->enqueue(std::move(handler), executor);
    };
    auto waiting =
        asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>&,
                             internal::TokenState::Signature>(initiate, asio::as_tuple(asio::use_awaitable));
    auto [error] = co_await std::move(waiting);
    if (error) co_return error;
    co_return ok();
  } catch (const boost::system::system_error& error) {
    // Asio refuses to start an operation in a coroutine that is already cancelled.
    co_return error.code();
  }
}

}  // namespace

CancellationToken::CancellationToken() : state_(std::make_shared<internal::TokenState>()) {}

void CancellationToken::cancel() const { state_->cancel(); }

bool CancellationToken::is_cancelled() const { return state_->is_cancelled(); }

asio::awaitable<IoResult<void>> CancellationToken::wait() const { return wait_for_cancel(state_); }

}  // namespace tav::async
