#include "base/async/timeout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/use_future.hpp>

#include "async_test_support.h"
#include "base/async/notify.h"
#include "base/time/clock.h"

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
using testing::wait_until;

class WithTimeoutTest : public ::testing::Test {
 protected:
  // One thread, so that the test may signal a cancellation to a coroutine it spawned.
  Runtime runtime_{1};
};

TEST_F(WithTimeoutTest, ReturnsTheValueOfAnOperationThatEndsInTime) {
  auto scenario = []() -> asio::awaitable<void> {
    // The limit is an hour: the test only ends because the timer is cancelled when the value wins.
    auto number = co_await with_timeout([]() -> asio::awaitable<int> { co_return 42; }(), 1h);
    EXPECT_TRUE(number && number.value() == 42);
    auto nothing = co_await with_timeout([]() -> asio::awaitable<void> { co_return; }(), 1h);
    EXPECT_TRUE(nothing.has_value());
    auto failure =
        co_await with_timeout([]() -> asio::awaitable<Result<int>> { co_return Error("no"); }(), 1h);
    EXPECT_TRUE(failure && !failure.value() && failure.value().error().text() == "no");
  };
  run_ok(runtime_, scenario());
}

TEST_F(WithTimeoutTest, CancelsAnOperationThatRunsTooLong) {
  auto scenario = []() -> asio::awaitable<void> {
    std::optional<error_code> operation_saw;
    auto operation = [&]() -> asio::awaitable<int> {
      operation_saw = error_of(co_await wait_a_long_time());
      co_return 1;
    };
    auto outcome = co_await with_timeout(operation(), 5ms);
    EXPECT_TRUE(!outcome && outcome.error() == asio::error::timed_out);
    // The loser has finished, having seen its cancellation, before `with_timeout` returned.
    EXPECT_EQ(operation_saw, error_code(asio::error::operation_aborted));
  };
  run_ok(runtime_, scenario());
}

TEST_F(WithTimeoutTest, CancellingTheRaceItselfIsNotATimeout) {
  auto scenario = []() -> asio::awaitable<std::optional<error_code>> {
    const auto executor = co_await asio::this_coro::executor;
    asio::cancellation_signal cancel;
    std::optional<error_code> outcome;
    Notify done;
    auto race = [&]() -> asio::awaitable<void> {
      auto waited = co_await with_timeout(wait_a_long_time(), 1h);
      outcome = waited ? error_of(waited.value()) : waited.error();
      done.notify();
    };
    asio::co_spawn(executor, race, asio::bind_cancellation_slot(cancel.slot(), fail_on_exception()));
    co_await let_others_run();
    cancel.emit(asio::cancellation_type::terminal);
    EXPECT_TRUE((co_await done.wait()).has_value());
    co_return outcome;
  };
  EXPECT_EQ(run_ok(runtime_, scenario()), error_code(asio::error::operation_aborted));
}

// A race's outcome in a form that a future can hold (an outcome has no default).
asio::awaitable<std::optional<IoResult<int>>> optional_outcome(asio::awaitable<IoResult<int>> race) {
  co_return co_await std::move(race);
}

// The limit on a manual clock: the test moves time on instead of waiting it out.
class WithTimeoutOnAManualClock : public ::testing::Test {
 protected:
  Runtime runtime_{1};
  time::ManualClock clock_{time::Timestamp()};
};

TEST_F(WithTimeoutOnAManualClock, ALongLimitPassesWithOneAdvance) {
  std::optional<error_code> operation_saw;
  auto operation = [&]() -> asio::awaitable<int> {
    operation_saw = error_of(co_await wait_a_long_time());
    co_return 1;
  };
  auto raced = asio::co_spawn(runtime_.executor(), optional_outcome(with_timeout(clock_, operation(), 1h)),
                              asio::use_future);
  ASSERT_TRUE(wait_until([&] { return clock_.sleepers() == 1; }));
  // Short of the limit, the race still waits.
  clock_.advance(59min);
  EXPECT_EQ(clock_.sleepers(), 1u);
  EXPECT_EQ(raced.wait_for(0s), std::future_status::timeout);
  clock_.advance(1min);
  const auto outcome = raced.get().value();
  EXPECT_TRUE(!outcome && outcome.error() == asio::error::timed_out);
  // The loser has finished, having seen its cancellation, before `with_timeout` returned.
  EXPECT_EQ(operation_saw, error_code(asio::error::operation_aborted));
}

// A test that advances the clock once a run is seen waiting may do so before the race has started
// on its strand: the bound is fixed when the race is made, so the advance still ends it.
TEST_F(WithTimeoutOnAManualClock, TheBoundIsFixedWhenTheRaceIsMadeNotWhenItStarts) {
  const auto never = []() -> asio::awaitable<int> {
    (void)co_await wait_a_long_time();
    co_return 1;
  };
  std::vector<asio::awaitable<IoResult<int>>> races;
  races.push_back(with_deadline(clock_, never(), clock_.monotonic_now() + 1s));
  races.push_back(with_timeout(clock_, never(), 1s));
  clock_.advance(1s);
  for (auto& race : races) {
    auto raced = asio::co_spawn(runtime_.executor(), optional_outcome(std::move(race)), asio::use_future);
    // Bounded, as the fault this guards is a race that never ends.
    ASSERT_EQ(raced.wait_for(30s), std::future_status::ready);
    const auto outcome = raced.get().value();
    EXPECT_TRUE(!outcome && outcome.error() == asio::error::timed_out);
  }
  EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(WithTimeoutOnAManualClock, AnOperationThatWinsLeavesNoSleeperBehind) {
  Notify answer;
  auto operation = [&]() -> asio::awaitable<int> { co_return (co_await answer.wait()).has_value() ? 42 : 0; };
  auto raced = asio::co_spawn(runtime_.executor(), optional_outcome(with_timeout(clock_, operation(), 1h)),
                              asio::use_future);
  ASSERT_TRUE(wait_until([&] { return clock_.sleepers() == 1; }));
  answer.notify();
  const auto outcome = raced.get().value();
  EXPECT_TRUE(outcome && outcome.value() == 42);
  EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(WithTimeoutOnAManualClock, CancellingTheRaceIsNotATimeoutAndLeavesNoSleeperBehind) {
  asio::cancellation_signal cancel;
  // Once cancelled, the operation dawdles, so that the limit's side ends first: the race must
  // still not call its own cancellation a time-out.
  auto operation = []() -> asio::awaitable<int> {
    co_await asio::this_coro::throw_if_cancelled(false);
    (void)co_await wait_a_long_time();
    for (int turn = 0; turn < 20; ++turn) co_await let_others_run();
    co_return 7;
  };
  auto raced = asio::co_spawn(runtime_.executor(), optional_outcome(with_timeout(clock_, operation(), 1h)),
                              asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  ASSERT_TRUE(wait_until([&] { return clock_.sleepers() == 1; }));
  asio::post(runtime_.executor(), [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  const auto outcome = raced.get().value();
  EXPECT_TRUE(!outcome && outcome.error() == asio::error::operation_aborted);
  EXPECT_EQ(clock_.sleepers(), 0u);
}

// An operation that threw did not end its race: the race waited for the whole limit, dropped the
// exception and answered "timed out". Its exception now ends the race at once and reaches the caller
// as itself, also an exception of Asio's own kind, which is no error code of the race's.
TEST_F(WithTimeoutOnAManualClock, AnOperationThatThrowsEndsTheRaceWithItsOwnException) {
  struct Case {
    const char* what;
    bool deadline;
    std::exception_ptr thrown;
  };
  const Case cases[] = {
      {"with_timeout, a library's exception", false,
       std::make_exception_ptr(std::runtime_error("the answer broke"))},
      {"with_deadline, a failed allocation", true, std::make_exception_ptr(std::bad_alloc())},
      {"with_timeout, a system error", false,
       std::make_exception_ptr(boost::system::system_error(asio::error::connection_reset))},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    auto operation = [](std::exception_ptr thrown) -> asio::awaitable<int> {
      co_await let_others_run();
      std::rethrow_exception(thrown);
      co_return 0;
    };
    // The clock never moves: only the exception can end the race.
    auto race = one.deadline ? with_deadline(clock_, operation(one.thrown), clock_.monotonic_now() + 1h)
                             : with_timeout(clock_, operation(one.thrown), 1h);
    auto raced = asio::co_spawn(runtime_.executor(), optional_outcome(std::move(race)), asio::use_future);
    // Bounded, as the fault this guards is a race that waits for its limit.
    ASSERT_EQ(raced.wait_for(30s), std::future_status::ready);
    std::exception_ptr caught;
    try {
      (void)raced.get();
    } catch (...) {
      caught = std::current_exception();
    }
    ASSERT_TRUE(caught);
    EXPECT_EQ(internal::describe_exception(caught), internal::describe_exception(one.thrown));
    EXPECT_EQ(clock_.sleepers(), 0u);
  }
}

// Races whose two sides end at about the same instant, on several threads, one right after another:
// the moment when the operation and the timer finish together on two threads, and the caller starts
// its next race at once, must neither crash nor lose an outcome.
TEST(WithTimeoutOnManyThreads, RacesThatEndTogetherFollowOneAnotherSafely) {
  Runtime runtime(4);
  constexpr int kRacers = 8;
  constexpr int kRaces = 3000;
  auto racer = [](int seed) -> asio::awaitable<int> {
    int outcomes = 0;
    for (int at = 0; at < kRaces; ++at) {
      const auto pause = std::chrono::microseconds((seed * 7 + at) % 40);
      auto paused = [](std::chrono::microseconds wait) -> asio::awaitable<int> {
        asio::steady_timer timer(co_await asio::this_coro::executor, wait);
        (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return 1;
      };
      auto answer = co_await with_timeout(paused(pause), std::chrono::microseconds(20));
      if (answer || answer.error() == error_code(asio::error::timed_out)) ++outcomes;
    }
    co_return outcomes;
  };
  auto scenario = [&]() -> asio::awaitable<int> {
    const auto executor = co_await asio::this_coro::executor;
    std::vector<std::future<int>> racing;
    for (int seed = 0; seed < kRacers; ++seed) {
      racing.push_back(asio::co_spawn(executor, racer(seed), asio::use_future));
    }
    int total = 0;
    for (auto& one : racing) {
      while (one.wait_for(0s) != std::future_status::ready) co_await let_others_run();
      total += one.get();
    }
    co_return total;
  };
  EXPECT_EQ(run_ok(runtime, scenario()), kRacers * kRaces);
}

}  // namespace
}  // namespace tav::async
