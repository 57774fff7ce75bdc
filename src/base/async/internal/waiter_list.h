// The queue of suspended waiters shared by the async primitives (permit pool, cancellation token).
//
// A waiter is a type-erased completion handler, with its executor, and an id that grows with every push, so
// the map's order is arrival order (FIFO) and a cancelled waiter can be found again by its id alone. The list
// is not synchronised: its owner holds its own std::mutex around every call. Waiters are completed
// by posting to their own executor (`complete_later`), never inside the frame that woke them, so no
// owner lock is held while user code runs.
//
// A waiter's coroutine frame often holds the very primitive it waits on, or state that holds it, so
// a context that ends under a suspended waiter would leave that frame alive for ever: a leak, and on
// Windows a hang, as the IOCP context's destructor waits until its outstanding work (which the
// waiter's tracked executor counts) is zero. So the owner of a list registers with every context
// that one of its waiters resumes on (`WaiterShutdown`), and that context's shutdown drops those
// waiters unwoken, as Asio drops its own pending operations: their frames go with the context.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include "base/async/internal/waiter_shutdown.h"

namespace tav::async::internal {

template <typename Signature>
class WaiterList {
 public:
  using Handler = boost::asio::any_completion_handler<Signature>;

  struct Waiter {
    Handler handler;
    // The executor the waiter resumes on. It counts the waiter as outstanding work until then, as
    // Asio's own operations do, so that `io_context::run` does not return under a suspended waiter.
    boost::asio::any_io_executor executor;
  };

  // Queues a waiter last and returns its id. `executor` is the handler's associated executor;
  // `owner`, whose lock the caller holds, is registered with its context on its first wait there.
  template <typename Owner>
  std::uint64_t push(Owner& owner, Handler handler, const boost::asio::any_io_executor& executor) {
    boost::asio::execution_context& context = boost::asio::query(executor, boost::asio::execution::context);
    if (std::find(watched_.begin(), watched_.end(), &context) == watched_.end()) {
      watched_.push_back(&context);
      boost::asio::use_service<WaiterShutdown>(context).watch(owner.weak_from_this());
    }
    const std::uint64_t id = next_id_++;
    waiters_.emplace(id,
                     Waiter{std::move(handler),
                            boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked)});
    return id;
  }

  // Removes the waiter `id`; none when it has already left (woken, cancelled or taken).
  std::optional<Waiter> take(std::uint64_t id) {
    const auto found = waiters_.find(id);
    if (found == waiters_.end()) return std::nullopt;
    Waiter waiter = std::move(found->second);
    waiters_.erase(found);
    return waiter;
  }

  // Removes the longest-waiting waiter; none when the list is empty.
  std::optional<Waiter> take_first() {
    if (waiters_.empty()) return std::nullopt;
    return take(waiters_.begin()->first);
  }

  // Removes every waiter, oldest first.
  std::vector<Waiter> take_all() {
    std::vector<Waiter> all;
    all.reserve(waiters_.size());
    for (auto& [id, waiter] : waiters_) all.push_back(std::move(waiter));
    waiters_.clear();
    return all;
  }

  // Removes the waiters that resume on `context`, which is shutting down, and forgets that the
  // owner is registered there: a later context at the same address must register it again.
  std::vector<Waiter> take_of(const boost::asio::execution_context& context) {
    watched_.erase(std::remove(watched_.begin(), watched_.end(), &context), watched_.end());
    std::vector<Waiter> taken;
    for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
      if (&boost::asio::query(waiter->second.executor, boost::asio::execution::context) == &context) {
        taken.push_back(std::move(waiter->second));
        waiter = waiters_.erase(waiter);
      } else {
        ++waiter;
      }
    }
    return taken;
  }

  bool empty() const { return waiters_.empty(); }

 private:
  std::map<std::uint64_t, Waiter> waiters_;
  std::uint64_t next_id_ = 0;
  // The contexts whose `WaiterShutdown` knows the owner: few (the runtime's, the odd test's).
  std::vector<const boost::asio::execution_context*> watched_;
};

// Completes `handler` with `args`, posted to `executor`: after the caller has returned, so that no
// lock of the waker is held and no cancellation signal is still being emitted when it runs.
template <typename Handler, typename... Args>
void complete_later(const boost::asio::any_io_executor& executor, Handler handler, Args&&... args) {
  boost::asio::post(executor, boost::asio::append(std::move(handler), std::forward<Args>(args)...));
}

template <typename Waiter, typename... Args>
void complete_later(Waiter waiter, Args&&... args) {
  complete_later(waiter.executor, std::move(waiter.handler), std::forward<Args>(args)...);
}

// Calls `on_cancel()` when `slot` (a waiter's cancellation slot) is signalled, whatever the kind of
// cancellation: a waiter that leaves its queue satisfies terminal, partial and total alike.
template <typename OnCancel>
void on_cancellation(boost::asio::cancellation_slot slot, OnCancel on_cancel) {
  if (!slot.is_connected()) return;
  slot.assign([on_cancel = std::move(on_cancel)](boost::asio::cancellation_type) mutable { on_cancel(); });
}

}  // namespace tav::async::internal
