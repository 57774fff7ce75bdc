/*
 * Tests `Mutex` and `Semaphore`, which both hand out a `Permit` that gives its place back when
 * released or destroyed. Most tests take the permits first, spawn coroutines that queue up behind
 * them, call `let_others_run` so that they really are queued, and then release, cancel or destroy.
 * On one thread this fixes the order of events; a separate test checks exclusion on four threads.
 * Permits must go before the mutex or semaphore they came from, so that object is declared ahead
 * of them.
 */
#include "base/async/semaphore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>

#include "async_test_support.h"
#include "base/async/mutex.h"
#include "base/async/notify.h"
#include "base/async/timeout.h"

namespace tav::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::fail_on_exception;
using testing::let_others_run;
using testing::run_ok;

using LockResult = Result<Permit, boost::system::error_code>;

class MutexTest : public ::testing::Test {
 protected:
  // One thread: spawned coroutines start, and queue up, in the order they were spawned.
  Runtime runtime_{1};
};

TEST_F(MutexTest, WaitersGetTheLockInArrivalOrder) {
  auto scenario = []() -> asio::awaitable<std::vector<int>> {
    const auto executor = co_await asio::this_coro::executor;
    Mutex mutex;
    Notify all_done;
    std::vector<int> order;
    // Taken before the waiters are spawned, so that all five queue up and none finds the lock
    // free.
    std::optional<Permit> held = mutex.try_lock();
    for (int waiter = 0; waiter < 5; ++waiter) {
      auto take_turn = [&, waiter]() -> asio::awaitable<void> {
        auto lock = co_await mutex.lock();
        EXPECT_TRUE(lock.has_value());
        order.push_back(waiter);
        co_await let_others_run();  // holding the lock across a suspension keeps the others queued
        // The lock is still held here, so `order` cannot have grown during the suspension: waiter
        // 0 sees 1, waiter 1 sees 2, and only the last sees 5 and notifies.
        if (order.size() == 5) all_done.notify();
      };
      asio::co_spawn(executor, take_turn, fail_on_exception());
    }
    co_await let_others_run();
    // Starts the chain: waiter 0 gets the lock, and each `lock` passes it on when its coroutine
    // ends.
    held.reset();
    EXPECT_TRUE((co_await all_done.wait()).has_value());
    co_return order;
  };
  EXPECT_THAT(run_ok(runtime_, scenario()), ElementsAre(0, 1, 2, 3, 4));
}

TEST_F(MutexTest, TryLockSucceedsOnlyWhileTheLockIsFree) {
  Mutex mutex;
  std::optional<Permit> first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_FALSE(mutex.try_lock().has_value());
  first->release();
  // The optional still has a value; it is the `Permit` inside that is now empty.
  EXPECT_FALSE(*first);
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST_F(MutexTest, ACancelledWaiterLeavesTheQueueAndLosesNoLock) {
  auto scenario = []() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    Mutex mutex;
    std::optional<Permit> held = mutex.try_lock();
    asio::cancellation_signal cancel_first;
    std::optional<LockResult> first;
    std::optional<LockResult> second;
    // Builds a coroutine function that stores its result in the given optional. Capturing
    // `outcome` by reference binds to the caller's variable, so it stays valid after `lock_into`
    // has returned.
    auto lock_into = [&mutex](std::optional<LockResult>& outcome) {
      return [&mutex, &outcome]() -> asio::awaitable<void> { outcome.emplace(co_await mutex.lock()); };
    };
    // Only the first waiter is tied to the signal, and it is spawned first so that it stands ahead
    // of the second in the queue.
    asio::co_spawn(executor, lock_into(first),
                   asio::bind_cancellation_slot(cancel_first.slot(), fail_on_exception()));
    asio::co_spawn(executor, lock_into(second), fail_on_exception());
    co_await let_others_run();

    cancel_first.emit(asio::cancellation_type::terminal);
    co_await let_others_run();
    EXPECT_TRUE(first.has_value() && first->error() == asio::error::operation_aborted);
    EXPECT_FALSE(second.has_value());

    held.reset();  // goes past the cancelled waiter to the second one
    co_await let_others_run();
    EXPECT_TRUE(second.has_value() && second->has_value());
    // Destroying the result gives the lock back; if the cancelled waiter had kept a share, the
    // `try_lock` that follows would fail.
    second.reset();
    EXPECT_TRUE(mutex.try_lock().has_value());
  };
  run_ok(runtime_, scenario());
}

TEST_F(MutexTest, ALockGrantedAsItsWaiterIsCancelledIsGivenBack) {
  auto scenario = []() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    Mutex mutex;
    std::optional<Permit> held = mutex.try_lock();
    asio::cancellation_signal cancel;
    bool finished = false;
    auto lock_and_drop = [&]() -> asio::awaitable<void> {
      // Holds whatever came back, a permit or an error, until the coroutine ends; a permit is
      // released at that point.
      auto dropped = co_await mutex.lock();
      finished = true;
    };
    asio::co_spawn(executor, lock_and_drop, asio::bind_cancellation_slot(cancel.slot(), fail_on_exception()));
    co_await let_others_run();
    // The lock is on its way to the waiter when the cancellation comes: whatever the waiter sees,
    // the lock must come back.
    held.reset();
    cancel.emit(asio::cancellation_type::terminal);
    co_await let_others_run();
    // Shows that the waiter did resume, so the lock is not merely still on its way to it.
    EXPECT_TRUE(finished);
    EXPECT_TRUE(mutex.try_lock().has_value());
  };
  run_ok(runtime_, scenario());
}

TEST_F(MutexTest, ALockThatTimesOutLeavesTheMutexUsable) {
  auto scenario = []() -> asio::awaitable<void> {
    Mutex mutex;
    std::optional<Permit> held = mutex.try_lock();
    auto waited = co_await with_timeout(mutex.lock(), 5ms);
    EXPECT_TRUE(!waited && waited.error() == asio::error::timed_out);
    held.reset();
    // Had the release gone to the abandoned waiter, the lock would be taken here. The temporary
    // permit is released at the end of the statement, which leaves the lock free for the next
    // `lock`.
    EXPECT_TRUE(mutex.try_lock().has_value());
    auto locked = co_await with_timeout(mutex.lock(), 1h);
    EXPECT_TRUE(locked && locked.value().has_value());
  };
  run_ok(runtime_, scenario());
}

TEST(MutexThreads, ExcludesCoroutinesOnSeveralThreads) {
  constexpr int kWorkers = 8;
  constexpr int kRounds = 200;
  Runtime runtime(4);
  auto scenario = []() -> asio::awaitable<int> {
    const auto executor = co_await asio::this_coro::executor;
    Mutex mutex;
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    int counter = 0;  // guarded by `mutex` alone
    Notify all_done;
    std::atomic<int> workers_left{kWorkers};
    for (int worker = 0; worker < kWorkers; ++worker) {
      auto work = [&]() -> asio::awaitable<void> {
        for (int round = 0; round < kRounds; ++round) {
          auto lock = co_await mutex.lock();
          // `exchange` returns the previous value, so true means that another worker was between
          // its lock and its release.
          if (inside.exchange(true)) ++overlaps;
          // Suspends inside the guarded section, which gives the other workers a chance to enter
          // if the lock let them.
          co_await let_others_run();
          // Deliberately not atomic: without exclusion, increments could be lost and the total
          // fall short of 8 * 200 = 1600.
          ++counter;
          // Has to come before the end of the round, where `lock` is released; otherwise the next
          // holder could still find the flag set and count a false overlap.
          inside.store(false);
        }
        // The decrement is atomic, so exactly one worker sees zero. If the scenario is not waiting
        // yet, the notification is kept for it.
        if (--workers_left == 0) all_done.notify();
      };
      asio::co_spawn(executor, work, fail_on_exception());
    }
    EXPECT_TRUE((co_await all_done.wait()).has_value());
    EXPECT_EQ(overlaps.load(), 0);
    co_return counter;
  };
  EXPECT_EQ(run_ok(runtime, scenario()), kWorkers * kRounds);
}

TEST(Semaphore, HandsOutItsPermitsThenQueuesInOrder) {
  Runtime runtime(1);
  auto scenario = []() -> asio::awaitable<std::vector<int>> {
    const auto executor = co_await asio::this_coro::executor;
    Semaphore semaphore(2);
    std::optional<Permit> first = semaphore.try_acquire();
    std::optional<Permit> second = semaphore.try_acquire();
    EXPECT_TRUE(first && second);
    EXPECT_FALSE(semaphore.try_acquire().has_value());
    EXPECT_EQ(semaphore.available(), 0u);

    std::vector<int> order;
    // Keeps the permits alive beyond the coroutines that acquired them; otherwise each would
    // return at once and let the next waiter in.
    std::vector<Permit> granted;
    for (int waiter = 0; waiter < 3; ++waiter) {
      auto acquire = [&, waiter]() -> asio::awaitable<void> {
        auto permit = co_await semaphore.acquire();
        if (!permit) co_return;
        order.push_back(waiter);
        granted.push_back(std::move(permit).value());
      };
      asio::co_spawn(executor, acquire, fail_on_exception());
    }
    co_await let_others_run();
    // Two permits return while three waiters are queued: 0 and 1 get them, and 2 stays in the
    // queue.
    first.reset();
    second.reset();
    co_await let_others_run();
    EXPECT_EQ(order.size(), 2u);
    granted.clear();  // both permits back: the third waiter gets one, one stays free
    co_await let_others_run();
    // Returns the third waiter's permit, which joins the one left free and brings the count back
    // to 2.
    granted.clear();
    EXPECT_EQ(semaphore.available(), 2u);
    co_return order;
  };
  EXPECT_THAT(run_ok(runtime, scenario()), ElementsAre(0, 1, 2));
}

TEST(Semaphore, DestroyingItFailsItsWaiters) {
  Runtime runtime(1);
  auto scenario = []() -> asio::awaitable<boost::system::error_code> {
    const auto executor = co_await asio::this_coro::executor;
    // With no permits at all, `acquire` has to wait. The optional allows the semaphore to be
    // destroyed while the scenario goes on.
    std::optional<Semaphore> semaphore(std::in_place, 0);
    std::optional<LockResult> outcome;
    auto acquire = [&]() -> asio::awaitable<void> { outcome.emplace(co_await semaphore->acquire()); };
    asio::co_spawn(executor, acquire, fail_on_exception());
    co_await let_others_run();
    semaphore.reset();
    co_await let_others_run();
    // A waiter that never resumed, or that got a permit, yields the empty error code, which
    // differs from `operation_aborted` and so fails the test.
    co_return outcome && !*outcome ? outcome->error() : boost::system::error_code();
  };
  EXPECT_EQ(run_ok(runtime, scenario()), asio::error::operation_aborted);
}

}  // namespace
}  // namespace tav::async
