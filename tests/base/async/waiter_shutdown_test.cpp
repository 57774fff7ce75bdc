// A runtime that ends under a suspended waiter must destroy that waiter's frame, even where the frame
// holds the very primitive it waits on: otherwise the frame leaks, and on Windows the context's
// destructor waits for ever for the work the waiter counts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "async_test_support.h"
#include "base/async/cancellation_token.h"
#include "base/async/channel.h"
#include "base/async/notify.h"
#include "base/async/semaphore.h"
#include "base/async/slot.h"

namespace tav::async {
namespace {

namespace asio = boost::asio;
using testing::let_others_run;
using testing::run_ok;

// What a waiting task holds: the primitive it waits on, with a marker whose end shows that the
// task's frame went.
struct Held {
  explicit Held(std::shared_ptr<int> marker) : marker(std::move(marker)) {}
  std::shared_ptr<int> marker;
  Notify notify;
  Semaphore semaphore{0};
  CancellationToken token;
  Slot<std::string> slot;
  std::pair<Sender<int>, Receiver<int>> channel = make_channel<int>();
};

using Wait = std::function<asio::awaitable<void>(Held&)>;

struct Primitive {
  const char* name;
  Wait wait;
};

// Starts `task` on `runtime` and returns once it has reached its first suspension (one thread: the
// spawned task runs before the handler queued after it).
void start_and_let_suspend(Runtime& runtime, asio::awaitable<void> task) {
  auto scenario = [&runtime, &task]() -> asio::awaitable<void> {
    asio::co_spawn(runtime.executor(), std::move(task), asio::detached);
    co_await let_others_run();
  };
  run_ok(runtime, scenario());
}

asio::awaitable<void> hold_and_wait(std::shared_ptr<Held> held, Wait wait) { co_await wait(*held); }

TEST(WaiterShutdown, TheRuntimesEndDestroysTheTasksThatWaitOnWhatTheyHold) {
  const Primitive primitives[] = {
      {"notify", [](Held& held) -> asio::awaitable<void> { (void)co_await held.notify.wait(); }},
      {"semaphore", [](Held& held) -> asio::awaitable<void> { (void)co_await held.semaphore.acquire(); }},
      {"cancellation token", [](Held& held) -> asio::awaitable<void> { (void)co_await held.token.wait(); }},
      {"slot", [](Held& held) -> asio::awaitable<void> { (void)co_await held.slot.wait(); }},
      {"channel", [](Held& held) -> asio::awaitable<void> { (void)co_await held.channel.second.receive(); }},
  };
  for (const Primitive& primitive : primitives) {
    SCOPED_TRACE(primitive.name);
    auto marker = std::make_shared<int>(0);
    const std::weak_ptr<int> seen = marker;
    {
      Runtime runtime(1);
      start_and_let_suspend(runtime,
                            hold_and_wait(std::make_shared<Held>(std::move(marker)), primitive.wait));
      ASSERT_FALSE(seen.expired()) << "the task ended before the runtime";
    }
    EXPECT_TRUE(seen.expired()) << "the waiting task's frame outlived its runtime";
  }
}

// The marker goes with the frame. (The wait's answer is a named local: see CONTRIBUTING.md on g++ 12.)
asio::awaitable<void> wait_on(std::shared_ptr<Notify> notify, std::shared_ptr<int> marker,
                              std::shared_ptr<bool> woken) {
  (void)marker;
  const auto waited = co_await notify->wait();
  if (waited) *woken = true;
}

TEST(WaiterShutdown, APrimitiveThatOutlivesARuntimeIsWatchedByTheNext) {
  const auto notify = std::make_shared<Notify>();
  std::optional<Runtime> runtime;
  // The same storage each time, so the second context may have the first one's address.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto marker = std::make_shared<int>(0);
    const std::weak_ptr<int> seen = marker;
    runtime.emplace(1);
    start_and_let_suspend(*runtime, wait_on(notify, std::move(marker), std::make_shared<bool>(false)));
    runtime.reset();
    EXPECT_TRUE(seen.expired()) << "the waiting task's frame outlived its runtime";
  }
}

TEST(WaiterShutdown, WaitersOfAnotherRuntimeStay) {
  const auto notify = std::make_shared<Notify>();
  Runtime staying(1);
  std::optional<Runtime> ending(std::in_place, 1);
  auto woken = std::make_shared<bool>(false);
  start_and_let_suspend(*ending, wait_on(notify, std::make_shared<int>(0), std::make_shared<bool>(false)));
  start_and_let_suspend(staying, wait_on(notify, std::make_shared<int>(0), woken));
  ending.reset();
  // The first waiter went with its runtime, so this notification is the second one's.
  notify->notify();
  auto look = [woken]() -> asio::awaitable<bool> {
    for (int turn = 0; turn < 1000 && !*woken; ++turn) co_await let_others_run();
    co_return *woken;
  };
  EXPECT_TRUE(run_ok(staying, look()));
}

}  // namespace
}  // namespace tav::async
