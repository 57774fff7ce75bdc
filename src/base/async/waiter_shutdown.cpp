#include "base/async/internal/waiter_shutdown.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tav::async::internal {

boost::asio::execution_context::id WaiterShutdown::id;

namespace {

// The list is pruned of owners that are gone whenever it has doubled since its last pruning, so a
// long-lived context that sees many short-lived primitives holds about twice the live ones.
constexpr std::size_t kFirstPrune = 64;

}  // namespace

WaiterShutdown::WaiterShutdown(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context), prune_at_(kFirstPrune) {}

void WaiterShutdown::watch(std::weak_ptr<WaiterOwner> owner) {
  const std::lock_guard lock(mutex_);
  if (owners_.size() >= prune_at_) {
    owners_.erase(std::remove_if(owners_.begin(), owners_.end(),
                                 [](const std::weak_ptr<WaiterOwner>& known) { return known.expired(); }),
                  owners_.end());
    prune_at_ = std::max(kFirstPrune, 2 * owners_.size());
  }
  owners_.push_back(std::move(owner));
}

// Runs before the context's scheduler shuts down (Asio shuts its services down newest first, and
// this one comes with the first wait): what the dropped frames post on their way out is still
// queued there, and destroyed with the scheduler's own pending operations.
void WaiterShutdown::shutdown() {
  std::vector<std::weak_ptr<WaiterOwner>> owners;
  {
    // Not held while waiters are dropped: a frame that goes may start or end other waits.
    const std::lock_guard lock(mutex_);
    owners.swap(owners_);
  }
  for (const auto& known : owners) {
    // Held until its waiters are gone, which may take the last other hold on it.
    if (const std::shared_ptr<WaiterOwner> owner = known.lock()) owner->drop_waiters(context());
  }
}

}  // namespace tav::async::internal
