/*
 * Pins down how `Notify` pairs notifications with waiters: one without a waiter is kept, but at
 * most one, and otherwise each wakes the longest waiting coroutine. The fixture's single thread
 * makes the order of events predictable: `let_others_run` gives spawned coroutines their turn to
 * start waiting or to resume, and the tests signal in between. Cancellation, destruction and a
 * notification from a foreign thread are covered too.
 */
#include "base/async/notify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>

#include "async_test_support.h"
#include "base/async/timeout.h"

namespace tav::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::error_of;
using testing::fail_on_exception;
using testing::let_others_run;
using testing::run_ok;

using boost::system::error_code;

// Waits for a notification under a short bound: true when one came. A notification that is kept
// arrives at once, so the bound only decides the tests in which none is due.
asio::awaitable<bool> was_notified(Notify& notify) {
  // Two results are nested here: the outer one fails when the bound passes, the inner one when the
  // wait itself fails. Both count as not notified.
  auto waited = co_await with_timeout(notify.wait(), 5ms);
  co_return waited&& waited.value();
}

class NotifyTest : public ::testing::Test {
 protected:
  Runtime runtime_{1};
};

TEST_F(NotifyTest, ANotificationWithoutWaiterIsKeptExactlyOnce) {
  auto scenario = []() -> asio::awaitable<void> {
    Notify notify;
    notify.notify();
    // Merges with the one already kept instead of adding to a count, so the second wait below runs
    // into its bound.
    notify.notify();
    EXPECT_TRUE(co_await was_notified(notify));
    EXPECT_FALSE(co_await was_notified(notify));
  };
  run_ok(runtime_, scenario());
}

TEST_F(NotifyTest, TryWaitTakesAKeptNotificationWithoutWaiting) {
  Notify notify;
  EXPECT_FALSE(notify.try_wait());
  notify.notify();
  notify.notify();
  EXPECT_TRUE(notify.try_wait());
  EXPECT_FALSE(notify.try_wait());
  // The closure is a named local because the coroutine reaches `notify` through it, so it must
  // live until `run_ok` returns.
  auto scenario = [&notify]() -> asio::awaitable<void> { EXPECT_FALSE(co_await was_notified(notify)); };
  run_ok(runtime_, scenario());
}

TEST_F(NotifyTest, WakesOneWaiterPerNotificationInArrivalOrder) {
  auto scenario = []() -> asio::awaitable<std::vector<int>> {
    const auto executor = co_await asio::this_coro::executor;
    Notify notify;
    std::vector<int> woken;
    for (int waiter = 0; waiter < 3; ++waiter) {
      auto wait = [&, waiter]() -> asio::awaitable<void> {
        if (co_await notify.wait()) woken.push_back(waiter);
      };
      // Passes the lambda rather than its awaitable: `co_spawn` keeps a copy for the coroutine,
      // while `wait` itself ends with this iteration.
      asio::co_spawn(executor, wait, fail_on_exception());
    }
    // All three must be queued before the first notification; with nobody waiting, notifications
    // would be kept and merged.
    co_await let_others_run();
    notify.notify();
    co_await let_others_run();
    EXPECT_THAT(woken, ElementsAre(0));
    // Two waiters are still queued, so these two do not merge: one wakes waiter 1, the other
    // waiter 2, and nothing is left for the check that follows.
    notify.notify();
    notify.notify();
    co_await let_others_run();
    EXPECT_FALSE(co_await was_notified(notify));
    co_return woken;
  };
  EXPECT_THAT(run_ok(runtime_, scenario()), ElementsAre(0, 1, 2));
}

TEST_F(NotifyTest, ACancelledWaitDoesNotSwallowTheNextNotification) {
  auto scenario = []() -> asio::awaitable<void> {
    Notify notify;
    EXPECT_FALSE(co_await was_notified(notify));
    // Must be kept, since the timed-out waiter is no longer in the queue to receive it.
    notify.notify();
    EXPECT_TRUE(co_await was_notified(notify));
  };
  run_ok(runtime_, scenario());
}

TEST_F(NotifyTest, ANotificationReachingACancelledWaiterIsHandedOn) {
  auto scenario = []() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    Notify notify;
    asio::cancellation_signal cancel;
    std::optional<error_code> outcome;
    auto wait = [&]() -> asio::awaitable<void> { outcome = error_of(co_await notify.wait()); };
    asio::co_spawn(executor, wait, asio::bind_cancellation_slot(cancel.slot(), fail_on_exception()));
    co_await let_others_run();
    // Handed to the waiter, which is cancelled before it can resume.
    notify.notify();
    cancel.emit(asio::cancellation_type::terminal);
    co_await let_others_run();
    EXPECT_EQ(outcome, error_code(asio::error::operation_aborted));
    // The waiter reported the cancellation, so the notification it had been handed has to be
    // available again.
    EXPECT_TRUE(co_await was_notified(notify));
  };
  run_ok(runtime_, scenario());
}

TEST_F(NotifyTest, DestroyingItFailsItsWaiters) {
  auto scenario = []() -> asio::awaitable<std::optional<error_code>> {
    const auto executor = co_await asio::this_coro::executor;
    std::optional<Notify> notify(std::in_place);
    std::optional<error_code> outcome;
    auto wait = [&]() -> asio::awaitable<void> { outcome = error_of(co_await notify->wait()); };
    asio::co_spawn(executor, wait, fail_on_exception());
    co_await let_others_run();
    // The waiter is still suspended inside `wait` and resumes only after the object is gone;
    // `outcome` belongs to the scenario and outlives both.
    notify.reset();
    co_await let_others_run();
    co_return outcome;
  };
  EXPECT_EQ(run_ok(runtime_, scenario()), error_code(asio::error::operation_aborted));
}

TEST(NotifyThreads, ANotificationFromAnotherThreadWakesTheWaiter) {
  Runtime runtime(2);
  Notify notify;
  std::thread notifier([&] { notify.notify(); });
  // Either order of the threads works: an early notification is kept, a late one wakes the waiter.
  EXPECT_TRUE(run_ok(runtime, notify.wait()).has_value());
  notifier.join();
}

}  // namespace
}  // namespace tav::async
