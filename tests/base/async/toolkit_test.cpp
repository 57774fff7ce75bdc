// The async toolkit: logged detached tasks and task sets, the blocking pool of a context, races on a
// strand, and sleeps and polls on an injected clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "async_test_support.h"
#include "base/async/blocking.h"
#include "base/async/notify.h"
#include "base/async/race.h"
#include "base/async/runtime.h"
#include "base/async/sleep.h"
#include "base/async/spawn.h"
#include "base/async/task_set.h"
#include "base/log/output.h"
#include "base/time/clock.h"
#include "testing/eventually.h"
#include "testing/memory_log_sink.h"
#include "testing/result_matchers.h"

namespace tav::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::run_ok;
using testing::wait_until;

class SpawnLoggedTest : public ::testing::Test {
 protected:
  SpawnLoggedTest() {
    auto filter = log::Filter::parse("tav_base::async::tasks=debug");
    log::install_output(std::move(filter).value(), sink_, log::Colour::None);
  }
  ~SpawnLoggedTest() override { log::uninstall_output_for_test(); }

  std::shared_ptr<tav::testing::MemorySink> sink_ = std::make_shared<tav::testing::MemorySink>();
};

asio::awaitable<void> finishes() { co_return; }
asio::awaitable<int> finishes_with_value(int value = 7) { co_return value; }
asio::awaitable<void> throws() {
  throw std::runtime_error("boom");
  co_return;
}
asio::awaitable<void> sleeps_for_an_hour() {
  const time::SystemClock clock;
  co_await sleep_for(clock, std::chrono::hours(1));
}

TEST_F(SpawnLoggedTest, EveryTaskLogsHowItEnded) {
  {
    Runtime runtime(1);
    spawn_logged(runtime.executor(), finishes(), "plain");
    spawn_logged(runtime.executor(), finishes_with_value(), "valued");
    spawn_logged(runtime.executor(), throws(), "thrower");
    ASSERT_TRUE(wait_until([&] { return sink_->lines().size() >= 3; }));
    spawn_logged(runtime.executor(), sleeps_for_an_hour(), "waiter");
    run_ok(runtime, testing::let_others_run());
  }
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::string all = lines[0] + lines[1] + lines[2] + lines[3];
  EXPECT_THAT(all, HasSubstr("task finished task=plain"));
  EXPECT_THAT(all, HasSubstr("task finished task=valued"));
  EXPECT_THAT(all, HasSubstr("task ended with an exception task=thrower error=boom"));
  EXPECT_THAT(lines[3], HasSubstr("task dropped unfinished task=waiter"));
}

TEST_F(SpawnLoggedTest, ACallerThatActsOnTheEndGetsItAfterTheLogAndCancelsThroughItsSlot) {
  Runtime runtime(1);
  std::promise<bool> plain_ok;
  spawn_logged(runtime.executor(), finishes(), "plain",
               [&plain_ok](const std::exception_ptr& error) { plain_ok.set_value(error == nullptr); });
  std::atomic<bool> waiting = false;
  auto waits_on_a_timer = [&waiting]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    waiting = true;
    co_await timer.async_wait(asio::use_awaitable);  // "operation aborted" once cancelled
  };
  asio::cancellation_signal signal;
  std::promise<bool> cancelled_with_error;
  spawn_logged(runtime.executor(), waits_on_a_timer(), "waiter",
               asio::bind_cancellation_slot(signal.slot(), [&](const std::exception_ptr& error) {
                 cancelled_with_error.set_value(error != nullptr);
               }));
  ASSERT_TRUE(wait_until([&] { return waiting.load(); }));
  asio::post(runtime.executor(), [&signal] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_TRUE(plain_ok.get_future().get());
  EXPECT_TRUE(cancelled_with_error.get_future().get());
  const auto lines = sink_->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0] + lines[1], HasSubstr("task finished task=plain"));
  EXPECT_THAT(lines[0] + lines[1], HasSubstr("task cancelled task=waiter"));
}

std::size_t thread_count() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

TEST(BlockingPool, RunsOffTheRuntimeAndResumesTheCallerOnItsOwnExecutor) {
  Runtime runtime(1);
  // The runtime has one thread: the caller's before and after the work, and never the work's.
  const auto outcome = run_ok(runtime, []() -> asio::awaitable<std::vector<bool>> {
    const std::thread::id caller = std::this_thread::get_id();
    auto worker = co_await run_blocking([] { return std::this_thread::get_id(); });
    co_return std::vector<bool>{worker.has_value(), worker.value_or(caller) != caller,
                                std::this_thread::get_id() == caller};
  }());
  EXPECT_THAT(outcome, ElementsAre(true, true, true));
}

TEST(BlockingPool, IsJoinedWithItsRuntimeAndFinishesTheWorkItHolds) {
  const std::size_t threads_before = thread_count();
  std::atomic<bool> finished = false;
  std::promise<void> started;
  {
    Runtime runtime(1);
    const auto block = [&]() -> asio::awaitable<void> {
      (void)co_await run_blocking([&] {
        started.set_value();
        // Long enough that a runtime which did not wait for the work would be gone first.
        std::this_thread::sleep_for(50ms);
        finished = true;
        return 0;
      });
    };
    spawn_logged(runtime.executor(), block(), "blocking");
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(thread_count(), threads_before);
}

// An idle service kept the pool's threads for its whole life after reading its state files.
TEST(BlockingPool, ThreadsEndOnceIdleAndStartAgainForNewWork) {
  Runtime runtime(1);
  const std::size_t threads_before = thread_count();
  const auto read = []() -> asio::awaitable<int> {
    auto value = co_await run_blocking([] { return 7; });
    co_return value.value_or(0);
  };
  EXPECT_EQ(run_ok(runtime, read()), 7);
  // The idle time is the pool's own real time: this waits it out.
  EXPECT_TRUE(tav::testing::eventually([&] { return thread_count() == threads_before; }));
  EXPECT_EQ(run_ok(runtime, read()), 7);
}

// A job that threw (a library's check, a failed allocation, a filesystem error) called
// std::terminate on the pool's thread: the whole process ended with it.
TEST_F(SpawnLoggedTest, AJobsExceptionReachesTheTaskThatAwaitsItAndThePoolGoesOn) {
  Runtime runtime(1);
  const auto failing = []() -> asio::awaitable<int> {
    auto value = co_await run_blocking([]() -> int { throw std::runtime_error("the disk went away"); });
    co_return value.value_or(0);
  };
  EXPECT_THAT(runtime.run(failing()),
              tav::testing::FailsWith("the task ended with an exception: the disk went away"));
  // Bare work that throws ends itself only, logged; the pool serves the next.
  std::promise<void> next_ran;
  blocking_pool(runtime.executor()).post([] { throw std::bad_alloc(); });
  blocking_pool(runtime.executor()).post([&] { next_ran.set_value(); });
  next_ran.get_future().wait();
  const auto read = []() -> asio::awaitable<int> {
    auto value = co_await run_blocking([] { return 7; });
    co_return value.value_or(0);
  };
  EXPECT_EQ(run_ok(runtime, read()), 7);
  EXPECT_TRUE(wait_until([&] {
    for (const auto& line : sink_->lines()) {
      if (line.find("blocking work ended with an exception: std::bad_alloc") != std::string::npos)
        return true;
    }
    return false;
  }));
}

TEST(Sleep, OnAManualClockEndsWhenTheClockGetsThere) {
  Runtime runtime(1);
  auto clock = std::make_shared<time::ManualClock>(time::Timestamp());
  std::atomic<bool> woke = false;
  const auto sleeper = [&]() -> asio::awaitable<void> {
    co_await sleep_for(*clock, 10min);
    woke = true;
  };
  spawn_logged(runtime.executor(), sleeper(), "sleeper");
  ASSERT_TRUE(wait_until([&] { return clock->sleepers() == 1; }));
  clock->advance(9min);
  run_ok(runtime, testing::let_others_run());
  EXPECT_FALSE(woke);
  clock->advance(1min);
  EXPECT_TRUE(wait_until([&] { return woke.load(); }));
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST(Sleep, OnAManualClockEndsEarlyWhenCancelled) {
  Runtime runtime(1);
  time::ManualClock clock{time::Timestamp()};
  asio::cancellation_signal cancel;
  std::promise<void> ended;
  asio::co_spawn(runtime.executor(), sleep_for(clock, 1h),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { ended.set_value(); }));
  ASSERT_TRUE(wait_until([&] { return clock.sleepers() == 1; }));
  asio::post(runtime.executor(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  ended.get_future().wait();
}

TEST(Sleep, OnTheSystemClockTakesAtLeastItsPause) {
  Runtime runtime(1);
  const time::SystemClock clock;
  const auto start = std::chrono::steady_clock::now();
  run_ok(runtime, sleep_for(clock, 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

// Counts its looks on a manual clock and answers from the `answer_at`th look on.
struct CountedLooks {
  int looks = 0;
  int answer_at = 0;
  auto look() {
    return [this]() -> asio::awaitable<std::optional<int>> {
      ++looks;
      if (answer_at != 0 && looks >= answer_at) co_return looks;
      co_return std::nullopt;
    };
  }
};

TEST(PollUntil, LooksAtOnceThenAtEachPauseAndOnceMoreAtTheDeadline) {
  Runtime runtime(1);
  const time::MonotonicInstant deadline = time::MonotonicInstant() + 250ms;

  struct Case {
    int answer_at;
    std::optional<int> expected;
    int looks;
  };
  // At 0, 100, 200 and 250 ms: four looks in all, the first one immediate.
  for (const Case& c : {Case{1, 1, 1}, Case{3, 3, 3}, Case{0, std::nullopt, 4}}) {
    SCOPED_TRACE(c.answer_at);
    time::ManualClock own{time::Timestamp()};
    CountedLooks counted{.answer_at = c.answer_at};
    std::promise<std::optional<int>> result;
    const auto poll = [&]() -> asio::awaitable<void> {
      result.set_value(co_await poll_until(own, deadline, 100ms, counted.look()));
    };
    spawn_logged(runtime.executor(), poll(), "poll");
    auto future = result.get_future();
    for (int step = 0; step < 3 && future.wait_for(0s) != std::future_status::ready; ++step) {
      ASSERT_TRUE(wait_until(
          [&] { return own.sleepers() == 1 || future.wait_for(0s) == std::future_status::ready; }));
      if (own.sleepers() == 1) own.advance(100ms);
    }
    EXPECT_EQ(future.get(), c.expected);
    EXPECT_EQ(counted.looks, c.looks);
  }
}

// A sleep and a poll, each logged with the place of the line that asked for it.
// Not on Windows, whose build records no pauses (sleep_note_win32.cpp).
#ifndef _WIN32
TEST(PauseLog, NamesEachSleepAndPollByItsCaller) {
  auto filter = log::Filter::parse("tav_base::async::sleep=debug");
  auto sink = std::make_shared<tav::testing::MemorySink>();
  log::install_output(std::move(filter).value(), sink, log::Colour::None);
  {
    Runtime runtime(1);
    const time::SystemClock clock;
    const int sleep_line = __LINE__ + 1;
    run_ok(runtime, sleep_for(clock, 1ms));
    run_ok(runtime, sleep_for(clock, 0ms));  // no pause: nothing logged
    CountedLooks counted{.answer_at = 2};
    const int poll_line = __LINE__ + 2;
    const auto poll = [&]() -> asio::awaitable<std::optional<int>> {
      co_return co_await poll_until(clock, clock.monotonic_now() + 1s, 2ms, counted.look());
    };
    EXPECT_EQ(run_ok(runtime, poll()), 2);
    const auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string file = "tests/base/async/toolkit_test.cpp:";
    EXPECT_THAT(lines[0], HasSubstr("sleep ms=1.0 at=" + file + std::to_string(sleep_line)));
    EXPECT_THAT(lines[1], HasSubstr("poll ms=2.0 at=" + file + std::to_string(poll_line)));
  }
  log::uninstall_output_for_test();
}
#endif

TEST(Sleep, UnlessStoppedSaysWhetherTheCallerGoesOn) {
  Runtime runtime(2);
  time::ManualClock clock{time::Timestamp()};
  std::promise<bool> elapsed;
  // The coroutines take what they use as parameters, kept in their frames: a lambda's captures
  // would go with the lambda at the end of the statement, before the coroutine resumes.
  const auto sleeper = [](time::ManualClock& on, std::promise<bool>& said) -> asio::awaitable<void> {
    said.set_value(co_await sleep_unless_stopped(on, 1h));
  };
  spawn_logged(runtime.executor(), sleeper(clock, elapsed), "elapsed sleeper");
  ASSERT_TRUE(wait_until([&] { return clock.sleepers() == 1; }));
  clock.advance(1h);
  EXPECT_TRUE(elapsed.get_future().get());

  // The stop is emitted on the sleeper's strand, as a task set or a race emits it: from another
  // thread it could reach the sleeper before its wait listens, and be lost.
  const auto strand = asio::make_strand(runtime.executor());
  asio::cancellation_signal cancel;
  std::promise<bool> stopped;
  auto said = stopped.get_future();
  asio::co_spawn(strand, sleeper(clock, stopped),
                 asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr) {}));
  ASSERT_TRUE(wait_until([&] { return clock.sleepers() == 1; }));
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(said.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(said.get());
  EXPECT_EQ(clock.sleepers(), 0u);
}

// Sides that take turns, each checking that no other runs at the same moment: on the race's strand
// none ever does, even on a runtime of four threads and a caller on none of its strands.
TEST(Race, RunsItsSidesOnAStrandAndNamesTheWinner) {
  Runtime runtime(4);
  struct Shared {
    std::atomic<int> inside = 0;
    std::atomic<int> overlaps = 0;
    std::atomic<int> spins = 0;  // a moment inside, which another thread could overlap
    Notify never;
    void enter_and_leave() {
      if (inside.fetch_add(1) != 0) ++overlaps;
      for (int spin = 0; spin < 2000; ++spin) spins.fetch_add(1, std::memory_order_relaxed);
      inside.fetch_sub(1);
    }
  };
  auto shared = std::make_shared<Shared>();
  auto stepper = [](std::shared_ptr<Shared> shared, int steps) -> asio::awaitable<int> {
    for (int step = 0; step < steps; ++step) {
      shared->enter_and_leave();
      co_await testing::let_others_run();
    }
    co_return steps;
  };
  auto waits = [](std::shared_ptr<Shared> shared) -> asio::awaitable<void> {
    shared->enter_and_leave();
    (void)co_await shared->never.wait();
  };
  for (int round = 0; round < 20; ++round) {
    auto raced = run_ok(runtime, race(stepper(shared, 200), stepper(shared, 300), waits(shared)));
    EXPECT_EQ(raced.index(), 0u);
    EXPECT_EQ(std::get<0>(raced), 200);
  }
  EXPECT_EQ(shared->overlaps.load(), 0);
}

// A caller on a strand races there: its sides run on its own strand, not on one made over it.
// Elsewhere the sides get a strand of their own.
TEST(Race, RacesOnTheCallersStrandWhenItRunsOnOne) {
  Runtime runtime(2);
  const auto strand = task_strand(runtime.executor());
  auto where = []() -> asio::awaitable<asio::any_io_executor> {
    co_return co_await asio::this_coro::executor;
  };
  auto on_strand_caller = [&]() -> asio::awaitable<std::string> {
    const auto caller = co_await asio::this_coro::executor;
    auto raced = co_await race(where(), sleeps_for_an_hour());
    auto [first, second] = co_await together(where(), where());
    std::string said;
    said += std::get<0>(raced) == caller ? "race here" : "race elsewhere";
    said += first == caller && second == caller ? ", together here" : ", together elsewhere";
    co_return said;
  };
  EXPECT_EQ(run_ok(runtime, on_strand(strand, on_strand_caller())), "race here, together here");

  auto pool_caller = [&]() -> asio::awaitable<bool> {
    const auto caller = co_await asio::this_coro::executor;
    auto raced = co_await race(where(), sleeps_for_an_hour());
    const auto& side = std::get<0>(raced);
    co_return side != caller&& side.target<asio::strand<asio::any_io_executor>>() != nullptr;
  };
  EXPECT_TRUE(run_ok(runtime, pool_caller()));
}

asio::awaitable<void> throws_bang() {
  throw std::logic_error("bang");
  co_return;
}

// A race's or a wait's outcome in words, what it threw included.
asio::awaitable<std::string> told_outcome(asio::awaitable<std::string> outcome) {
  try {
    co_return co_await std::move(outcome);
  } catch (const asio::multiple_exceptions& several) {
    try {
      std::rethrow_exception(several.first_exception());
    } catch (const std::exception& first) {
      co_return std::string("several failed, the first: ") + first.what();
    }
  } catch (const std::exception& one) {
    co_return std::string("failed: ") + one.what();
  }
  co_return "nothing";
}

// A race is won by the first side to end without an exception, the others cancelled; a wait for all
// gives every value in order, and its first failure cancels the rest and reaches the caller as
// itself. (A side that sleeps an hour ends only when cancelled.)
TEST(Race, TheFirstSideToSucceedWinsAndAWaitForAllEndsAtItsFirstFailure) {
  Runtime runtime(2);
  struct Row {
    const char* name;
    asio::awaitable<std::string> (*outcome)();
    std::string expected;
  };
  const Row rows[] = {
      {"the first side to succeed wins and the other is cancelled",
       []() -> asio::awaitable<std::string> {
         auto raced = co_await race(finishes_with_value(), sleeps_for_an_hour());
         co_return std::to_string(raced.index()) + ": " + std::to_string(std::get<0>(raced));
       },
       "0: 7"},
      {"a side that throws leaves the race to the other",
       []() -> asio::awaitable<std::string> {
         auto raced = co_await race(throws(), finishes_with_value());
         co_return std::to_string(raced.index()) + ": " + std::to_string(std::get<1>(raced));
       },
       "1: 7"},
      {"when every side throws, the first to end gives the exception",
       []() -> asio::awaitable<std::string> {
         auto raced = co_await race(throws(), throws_bang());
         co_return std::to_string(raced.index());
       },
       "several failed, the first: boom"},
      {"a wait for all gives every value in order",
       []() -> asio::awaitable<std::string> {
         auto [seven, nothing, eight] =
             co_await together(finishes_with_value(), finishes(), finishes_with_value(8));
         static_assert(std::is_same_v<decltype(nothing), std::monostate>);
         co_return std::to_string(seven) + " " + std::to_string(eight);
       },
       "7 8"},
      {"the first failure cancels the rest and reaches the caller as itself",
       []() -> asio::awaitable<std::string> {
         co_await together(sleeps_for_an_hour(), throws());
         co_return "all ended";
       },
       "failed: boom"},
      {"several failures give the first operation's",
       []() -> asio::awaitable<std::string> {
         co_await together(throws_bang(), throws());
         co_return "all ended";
       },
       "several failed, the first: bang"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run_ok(runtime, told_outcome(row.outcome())), row.expected);
  }

  // The caller's cancellation reaches every side.
  time::ManualClock clock{time::Timestamp()};
  const auto sleeper = [](time::ManualClock& on) -> asio::awaitable<void> { co_await sleep_for(on, 1h); };
  asio::cancellation_signal cancel;
  std::promise<bool> ended_quietly;
  auto ended = ended_quietly.get_future();
  asio::co_spawn(runtime.executor(), race(sleeper(clock), sleeper(clock)),
                 asio::bind_cancellation_slot(cancel.slot(), [&](const std::exception_ptr& error, auto) {
                   ended_quietly.set_value(error == nullptr);
                 }));
  ASSERT_TRUE(wait_until([&] { return clock.sleepers() == 2; }));
  asio::post(runtime.executor(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  EXPECT_EQ(clock.sleepers(), 0u);
}

// Races and waits for all whose sides end at the same moment on two threads of the pool, many
// times over: a timer that is due at once (a live view's heartbeat) against a side resumed at once
// by the pool (its board's change, or a failure). The side that ends first cancels the other as
// the other ends and lets go of what its wait used; no memory may be read after it was freed.
TEST(Race, SidesThatEndTogetherOnThePoolFreeNothingTheOtherStillUses) {
  Runtime runtime(4);
  constexpr int kRaceRacers = 8;
  constexpr int kRacesEach = 2000;
  struct Row {
    const char* name;
    asio::awaitable<bool> (*round)(asio::any_io_executor executor);
  };
  const Row rows[] = {
      {"a race of a due timer and a side resumed at once",
       [](asio::any_io_executor executor) -> asio::awaitable<bool> {
         asio::steady_timer due(executor, std::chrono::steady_clock::now());
         auto beating = due.async_wait(asio::as_tuple(asio::use_awaitable));
         auto resumed = [](asio::any_io_executor on) -> asio::awaitable<int> {
           co_await asio::post(on, asio::use_awaitable);
           co_return 7;
         }(executor);
         auto raced = co_await race(std::move(beating), std::move(resumed));
         // The winner ended by itself: a timer that came due (the loser's is cancelled), or the
         // resumed side's value.
         if (raced.index() == 0) co_return !std::get<0>(std::get<0>(raced));
         co_return std::get<1>(raced) == 7;
       }},
      {"a wait for all in which one side fails at once",
       [](asio::any_io_executor executor) -> asio::awaitable<bool> {
         asio::steady_timer due(executor, std::chrono::steady_clock::now());
         auto beating = due.async_wait(asio::as_tuple(asio::use_awaitable));
         auto failing = [](asio::any_io_executor on) -> asio::awaitable<void> {
           co_await asio::post(on, asio::use_awaitable);
           throw std::runtime_error("failed");
         }(executor);
         try {
           (void)co_await together(std::move(beating), std::move(failing));
         } catch (const std::runtime_error&) {
           co_return true;
         }
         co_return false;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto racer = [](Row one) -> asio::awaitable<int> {
      const auto executor = co_await asio::this_coro::executor;
      int ended = 0;
      for (int at = 0; at < kRacesEach; ++at) {
        const bool as_it_should = co_await one.round(executor);
        if (as_it_should) ++ended;
      }
      co_return ended;
    };
    auto scenario = [&]() -> asio::awaitable<int> {
      const auto executor = co_await asio::this_coro::executor;
      std::vector<std::future<int>> racing;
      for (int racer_at = 0; racer_at < kRaceRacers; ++racer_at) {
        racing.push_back(asio::co_spawn(executor, racer(row), asio::use_future));
      }
      int total = 0;
      for (auto& one : racing) {
        while (one.wait_for(0s) != std::future_status::ready) co_await testing::let_others_run();
        total += one.get();
      }
      co_return total;
    };
    EXPECT_EQ(run_ok(runtime, scenario()), kRaceRacers * kRacesEach);
  }
}

// A task that ends leaves the set; one that would wait for ever ends when the set aborts it.
TEST(TaskSetTest, ATaskLeavesTheSetWhenItEndsAndAbortAllCancelsTheRest) {
  Runtime runtime(2);
  auto never = std::make_shared<Notify>();
  TaskSet tasks(runtime.executor());
  tasks.spawn("finishes", finishes());
  tasks.spawn("waits", [](std::shared_ptr<Notify> never) -> asio::awaitable<void> {
    (void)co_await never->wait();
  }(never));
  ASSERT_TRUE(wait_until([&] { return tasks.size() == 1; }));
  tasks.abort_all();
  EXPECT_TRUE(wait_until([&] { return tasks.size() == 0; }));
}

}  // namespace
}  // namespace tav::async
