// A wake-all notification for coroutines that look at shared state and then sleep until it changes.
//
// A waiter subscribes first, then looks, then waits on its subscription: a wake that comes between
// the look and the wait is kept by the subscription (one at most), so it is never missed, while a
// wake sent before the subscription existed is not kept for it. Subscribers and wakers are the tasks
// of one run, on its strand (see runner/engine/run_control.h); the subscriptions themselves may be
// waited on anywhere.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/notify.h"
#include "base/async/timeout.h"
#include "base/time/clock.h"

namespace tav::runner::page {

class WakeAll {
 public:
  using Subscription = std::shared_ptr<async::Notify>;

  // A subscription that later `wake()` calls reach; it ends when the last copy goes.
  Subscription subscribe() {
    auto subscription = std::make_shared<async::Notify>();
    std::erase_if(subscribers_, [](const std::weak_ptr<async::Notify>& weak) { return weak.expired(); });
    subscribers_.push_back(subscription);
    return subscription;
  }

  // Wakes every current subscription.
  void wake() {
    std::vector<Subscription> live;
    for (const auto& weak : subscribers_) {
      if (auto subscription = weak.lock()) live.push_back(std::move(subscription));
    }
    for (const auto& subscription : live) subscription->notify();
  }

 private:
  std::vector<std::weak_ptr<async::Notify>> subscribers_;
};

// Sleeps until `subscription` is woken or `limit` has passed on `clock` (the run's), whichever is
// first.
inline boost::asio::awaitable<void> wait_woken(const time::Clock& clock,
                                               const WakeAll::Subscription& subscription,
                                               std::chrono::steady_clock::duration limit) {
  if (limit <= std::chrono::steady_clock::duration::zero()) co_return;
  [[maybe_unused]] const auto outcome = co_await async::with_timeout(clock, subscription->wait(), limit);
}

}  // namespace tav::runner::page
