#include "base/async/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/async/notify.h"
#include "base/log/output.h"
#include "testing/meeting.h"
#include "testing/memory_log_sink.h"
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

// A plain handler that threw (a posted function, a completion that is no coroutine) left `run` on
// its thread with the exception, and the thread's end called std::terminate.
TEST(Runtime, AHandlersExceptionEndsThatHandlerOnly) {
  auto sink = std::make_shared<tav::testing::MemorySink>();
  log::install_output(log::Filter::parse("tav_base::async::tasks=debug").value(), sink, log::Colour::None);
  {
    Runtime runtime(1);
    for (int handler = 0; handler < 3; ++handler) {
      asio::post(runtime.executor(), [] { throw std::runtime_error("a library check failed"); });
    }
    // The one thread is still there for every later task.
    EXPECT_THAT(runtime.run(answer()), HasValue(42));
    EXPECT_THAT(runtime.run(answer()), HasValue(42));
  }
  std::size_t reported = 0;
  for (const auto& line : sink->lines()) {
    if (line.find("a handler on the runtime ended with an exception: a library check failed") !=
        std::string::npos) {
      ++reported;
    }
  }
  EXPECT_EQ(reported, 3u);
  log::uninstall_output_for_test();
}

// Each task blocks its thread until the other has arrived: both must run at the same time. (A
// std::latch here hung one process in three under wine, in the Windows build's libstdc++: see
// testing/meeting.h.)
TEST(Runtime, TasksRunInParallelOnThePool) {
  Runtime runtime(2);
  tav::testing::Meeting both_running(2);
  auto meet = [&]() -> asio::awaitable<bool> { co_return both_running.arrive_and_wait(); };
  std::thread other([&] { EXPECT_THAT(runtime.run(meet()), HasValue(true)); });
  EXPECT_THAT(runtime.run(meet()), HasValue(true));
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

// POSIX only: Windows has no SIGPIPE (nor sigaction); a write to a closed pipe fails there with an
// error instead of a signal.
#ifndef _WIN32
TEST(Runtime, WritesToAClosedPipeDoNotKillTheProcess) {
  Runtime runtime(1);
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}
#endif

TEST(OnStrand, TheCallersCancellationReachesTheTask) {
  Runtime runtime(2);
  auto strand = task_strand(runtime.executor());
  std::promise<void> waiting;
  auto waits = [&]() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    // Told before the wait starts; the cancellation is queued on this strand until it has.
    waiting.set_value();
    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return error == asio::error::operation_aborted ? 1 : 0;
  };
  asio::cancellation_signal cancel;
  std::promise<int> answer;
  auto answered = answer.get_future();
  asio::co_spawn(runtime.executor(), on_strand(strand, waits()),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, int value) {
                   answer.set_value(error ? -1 : value);
                 }));
  waiting.get_future().wait();
  cancel.emit(asio::cancellation_type::terminal);
  ASSERT_EQ(answered.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(answered.get(), 1);
}

// A cancellation that reaches `on_strand` while its task is ending must not outlive what it was
// handed to. The cancellation is sent from this thread while the task's strand is busy with the
// task's last step, so it is queued behind that step; the caller resumes (and lets go of what
// carried its cancellation) before the queued hand-over runs. The caller then starts a second task
// on a new strand: a hand-over that reached freed memory would find that task's in its place.
TEST(OnStrand, ACancellationThatArrivesAsTheTaskEndsIsHandedOverSafely) {
  asio::io_context context;
  auto first_strand = asio::make_strand(context);
  auto second_strand = asio::make_strand(context);
  std::promise<void> ending;
  std::promise<void> sent;
  auto last_step = sent.get_future();
  auto first = [&]() -> asio::awaitable<int> {
    ending.set_value();
    last_step.wait();
    co_return 1;
  };
  auto second = []() -> asio::awaitable<int> {
    co_await asio::post(asio::use_awaitable);
    co_return 2;
  };
  auto caller = [&]() -> asio::awaitable<int> {
    auto first_value = co_await on_strand(first_strand, first());
    // The caller's own cancellation is spent on the first task: the second is not to see it.
    co_await asio::this_coro::reset_cancellation_state();
    auto second_value = co_await on_strand(second_strand, second());
    co_return first_value * 10 + second_value;
  };
  asio::cancellation_signal cancel;
  std::promise<int> total;
  auto total_value = total.get_future();
  asio::co_spawn(context, caller(),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, int value) {
                   if (error) {
                     total.set_value(-1);
                   } else {
                     total.set_value(value);
                   }
                 }));
  std::thread runner([&] { context.run(); });
  ending.get_future().wait();
  cancel.emit(asio::cancellation_type::terminal);
  sent.set_value();
  runner.join();
  ASSERT_EQ(total_value.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(total_value.get(), 12);
}

}  // namespace
}  // namespace tav::async
