/*
 * Pins how copies of a CancellationToken act as one: a cancel through one copy ends waits begun
 * through another, across threads and coroutines. Scenarios run as coroutines on a Runtime, and
 * run_ok carries their outcome back to the test body. Where order matters the Runtime has one
 * thread, so let_others_run gives spawned coroutines their turn before the next step. The last two
 * tests race a wait against other work, once with the wait winning and once with it losing.
 */
#include "base/async/cancellation_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/error.hpp>

#include "async_test_support.h"
#include "base/async/race.h"

namespace tav::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using boost::system::error_code;
using testing::error_of;
using testing::fail_on_exception;
using testing::let_others_run;
using testing::run_ok;
using testing::wait_a_long_time;

TEST(CancellationToken, CopiesShareOneStickyFlag) {
  const CancellationToken token;
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what the test is about
  const CancellationToken copy = token;
  EXPECT_FALSE(copy.is_cancelled());
  token.cancel();
  token.cancel();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(copy.is_cancelled());
}

TEST(CancellationToken, WaitEndsWhenAnotherThreadCancels) {
  Runtime runtime(2);
  const CancellationToken token;
  // The cancel may land before or after the wait below begins; the wait has to end in either case.
  std::thread canceller([copy = token] { copy.cancel(); });
  EXPECT_TRUE(run_ok(runtime, token.wait()).has_value());
  canceller.join();
  // Once cancelled, a new wait ends at once.
  EXPECT_TRUE(run_ok(runtime, token.wait()).has_value());
}

TEST(CancellationToken, CancelWakesEveryWaiter) {
  Runtime runtime(1);
  auto scenario = []() -> asio::awaitable<int> {
    const auto executor = co_await asio::this_coro::executor;
    const CancellationToken token;
    int woken = 0;
    for (int waiter = 0; waiter < 3; ++waiter) {
      auto wait = [&]() -> asio::awaitable<void> {
        if (co_await token.wait()) ++woken;
      };
      asio::co_spawn(executor, wait, fail_on_exception());
    }
    // Brings all three waiters to their suspension inside wait(); without it the cancel would come
    // before they had begun.
    co_await let_others_run();
    EXPECT_EQ(woken, 0);
    token.cancel();
    co_await let_others_run();
    co_return woken;
  };
  EXPECT_EQ(run_ok(runtime, scenario()), 3);
}

TEST(CancellationToken, RacedAgainstWorkItCancelsTheWork) {
  Runtime runtime(1);
  auto scenario = []() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const CancellationToken token;
    std::optional<error_code> work_ended_with;
    auto work = [&]() -> asio::awaitable<void> { work_ended_with = error_of(co_await wait_a_long_time()); };
    auto cancel_soon = [token]() -> asio::awaitable<void> {
      co_await let_others_run();
      token.cancel();
    };
    asio::co_spawn(executor, cancel_soon, fail_on_exception());
    auto working = work();
    auto waiting = token.wait();
    const auto winner = co_await race(std::move(working), std::move(waiting));
    EXPECT_EQ(winner.index(), 1u);
    // Can be checked here because the race returns only after the loser has ended: the hour-long
    // timer was cancelled and reported operation_aborted.
    EXPECT_EQ(work_ended_with, error_code(asio::error::operation_aborted));
  };
  run_ok(runtime, scenario());
}

TEST(CancellationToken, AWaitThatLosesARaceLeavesTheTokenAlone) {
  Runtime runtime(1);
  auto scenario = []() -> asio::awaitable<void> {
    const CancellationToken token;
    auto waiting = token.wait();
    // Calling the lambda on the spot is fine because it captures nothing; the coroutine would
    // outlive any captures.
    auto answering = []() -> asio::awaitable<int> { co_return 7; }();
    const auto winner = co_await race(std::move(waiting), std::move(answering));
    EXPECT_EQ(winner.index(), 1u);
    EXPECT_FALSE(token.is_cancelled());
    // The abandoned wait has left the token: cancelling now wakes nobody and breaks nothing.
    token.cancel();
    EXPECT_TRUE((co_await token.wait()).has_value());
  };
  run_ok(runtime, scenario());
}

}  // namespace
}  // namespace tav::async
