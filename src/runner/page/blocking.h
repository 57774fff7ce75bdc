// Work that blocks (file reads, retried removals) run on a thread of its own, so that no thread of
// the asynchronous runtime waits on the disk. A waiter that gives up leaves the work to finish.
#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/notify.h"

namespace tav::runner {

// The value of `work()`, or none when the wait was cancelled first.
template <typename Work>
boost::asio::awaitable<std::optional<std::invoke_result_t<Work>>> run_blocking(Work work) {
  using Value = std::invoke_result_t<Work>;
  struct Shared {
    std::optional<Value> value;  // written before `done` is notified
    async::Notify done;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)]() mutable {
    shared->value.emplace(work());
    shared->done.notify();
  }).detach();
  const auto finished = co_await shared->done.wait();
  if (!finished) co_return std::nullopt;
  co_return std::move(shared->value);
}

}  // namespace tav::runner
