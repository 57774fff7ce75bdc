// The end of a context's waiters: the service through which an execution context's shutdown drops
// the waiters that would resume on it (waiter_list.h says why).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/execution_context.hpp>

namespace tav::async::internal {

// The owner of a waiter list (a primitive's shared state), as a context's shutdown sees it.
class WaiterOwner {
 public:
  // Removes, without waking them, the waiters that resume on `context`, and destroys them once the
  // owner's lock is released (their frames may hold the owner).
  virtual void drop_waiters(const boost::asio::execution_context& context) = 0;

 protected:
  ~WaiterOwner() = default;
};

// The service of an execution context that drops, at its shutdown, the waiters that would resume on
// it. Owners are held weakly: a primitive that is gone has no waiters left.
class WaiterShutdown final : public boost::asio::execution_context::service {
 public:
  using key_type = WaiterShutdown;
  static boost::asio::execution_context::id id;

  explicit WaiterShutdown(boost::asio::execution_context& context);

  // Drops `owner`'s waiters of this context when it shuts down. Once for each owner: its list marks
  // the contexts it has registered with.
  void watch(std::weak_ptr<WaiterOwner> owner);

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::vector<std::weak_ptr<WaiterOwner>> owners_;  // guarded by `mutex_`
  std::size_t prune_at_;                            // guarded by `mutex_`
};

}  // namespace tav::async::internal
