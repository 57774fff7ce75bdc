// A one-value hand-over between coroutines: whoever completes the slot first sets its value, and
// one waiter takes it. Used where an answer arrives on one task (a pipe reader) for a request that
// waits on another.
//
// Usable from any thread without a strand; the waiter resumes on its own executor. A slot is
// completed at most once: later `complete()` and `close()` calls change nothing. `close()` ends it
// without a value, so a waiter learns that no value will come.
//
// Cancellation: `wait()` follows its coroutine's cancellation slot and then fails with
// `operation_aborted`; the slot keeps its value (if any) for `try_take()`. Destroying the slot
// while somebody waits fails the wait with `operation_aborted`.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>

#include "base/async/io_result.h"
#include "base/async/notify.h"

namespace tav::async {

template <typename T>
class Slot {
 public:
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Stores `value` and wakes the waiter; false (and `value` dropped) when the slot was completed or
  // closed before.
  bool complete(T value) {
    {
      const std::lock_guard lock(mutex_);
      if (ended_) return false;
      ended_ = true;
      value_.emplace(std::move(value));
    }
    ready_.notify();
    return true;
  }

  // Ends the slot without a value, unless it was completed before.
  void close() {
    {
      const std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
    }
    ready_.notify();
  }

  // The value when it has arrived (taking it), without waiting.
  std::optional<T> try_take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

  // Waits for the value. Fails with `eof` when the slot was closed without one (or the value was
  // taken already), `operation_aborted` when cancelled.
  boost::asio::awaitable<IoResult<T>> wait() {
    for (;;) {
      {
        const std::lock_guard lock(mutex_);
        // Explicit: when T is itself a result type, a bare T could also convert to the error side.
        if (value_) co_return boost::outcome_v2::success(std::move(*std::exchange(value_, std::nullopt)));
        if (ended_) co_return boost::system::error_code(boost::asio::error::eof);
      }
      auto woken = co_await ready_.wait();
      if (!woken) co_return woken.error();
    }
  }

 private:
  std::mutex mutex_;
  bool ended_ = false;      // guarded by `mutex_`: completed or closed
  std::optional<T> value_;  // guarded by `mutex_`: set by `complete()` until taken
  Notify ready_;
};

}  // namespace tav::async
