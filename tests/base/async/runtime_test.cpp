#include "base/async/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <latch>
#include <stdexcept>

#include "base/async/notify.h"
#include "testing/result_matchers.h"

namespace tav::async {
namespace {

namespace asio = boost::asio;
using tav::testing::FailsWith;
using tav::testing::HasValue;
using tav::testing::Succeeds;
using ::testing::HasSubstr;

asio::awaitable<int> answer() { co_return 42; }

TEST(Runtime, RunReturnsTheValueOfTheTask) {
  Runtime runtime(2);
  EXPECT_THAT(runtime.run(answer()), HasValue(42));
  EXPECT_THAT(runtime.run([]() -> asio::awaitable<void> { co_return; }()), Succeeds());
}

TEST(Runtime, RunPassesResultValuesThrough) {
  Runtime runtime(1);
  auto failing = []() -> asio::awaitable<Result<int>> { co_return Error("no answer"); };
  const Result<Result<int>> outcome = runtime.run(failing());
  ASSERT_THAT(outcome, Succeeds());
  EXPECT_THAT(outcome.value(), FailsWith("no answer"));
}

TEST(Runtime, AnExceptionOfTheTaskIsAFailure) {
  Runtime runtime(1);
  auto throwing = []() -> asio::awaitable<int> {
    throw std::runtime_error("boom");
    co_return 1;
  };
  EXPECT_THAT(runtime.run(throwing()), FailsWith("the task ended with an exception: boom"));
}

TEST(Runtime, TasksRunInParallelOnThePool) {
  Runtime runtime(2);
  // Each task blocks its thread until the other has arrived: both must run at the same time.
  std::latch both_running(2);
  auto meet = [&]() -> asio::awaitable<void> {
    both_running.arrive_and_wait();
    co_return;
  };
  std::thread other([&] { EXPECT_THAT(runtime.run(meet()), Succeeds()); });
  EXPECT_THAT(runtime.run(meet()), Succeeds());
  other.join();
}

TEST(Runtime, RunFailsOnceTheRuntimeHasStopped) {
  Runtime runtime(2);
  runtime.stop();
  runtime.stop();
  EXPECT_TRUE(runtime.is_stopped());
  EXPECT_THAT(runtime.run(answer()), FailsWith("the runtime stopped before the task finished"));
}

TEST(Runtime, StopFromATaskEndsTheRunThatWaitsForIt) {
  Runtime runtime(2);
  Notify never;
  auto stop_then_wait = [&]() -> asio::awaitable<int> {
    runtime.stop();
    static_cast<void>(co_await never.wait());
    co_return 1;
  };
  EXPECT_THAT(runtime.run(stop_then_wait()), FailsWith("the runtime stopped before the task finished"));
  // A stop on a runtime thread cannot join that thread; this one can, before `never` goes.
  runtime.stop();
}

TEST(Runtime, WritesToAClosedPipeDoNotKillTheProcess) {
  Runtime runtime(1);
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace tav::async
