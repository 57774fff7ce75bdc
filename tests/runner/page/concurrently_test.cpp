// The side-by-side reads of a page: their sides never run at once on two threads, so that they can
// share a run's state as the run's other tasks do.
#include "runner/page/internal/concurrently.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "base/async/runtime.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;
using ::testing::Optional;

// Counts the sides running at this moment; a side that finds another one running notes it.
struct Overlap {
  std::atomic<int> active{0};
  std::atomic<bool> seen{false};
};

using Strand = asio::strand<asio::any_io_executor>;

asio::awaitable<int> busy_side(Overlap& overlap, int value, const Strand* expected) {
  for (int turn = 0; turn < 40; ++turn) {
    if (overlap.active.fetch_add(1) != 0) overlap.seen = true;
    if (expected != nullptr && !expected->running_in_this_thread()) overlap.seen = true;
    // Holds the thread a moment, so that a side on another thread would be caught running.
    for (int pause = 0; pause < 50; ++pause) std::this_thread::yield();
    overlap.active.fetch_sub(1);
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  co_return value;
}

std::vector<asio::awaitable<int>> sides(Overlap& overlap, const Strand* expected) {
  std::vector<asio::awaitable<int>> tasks;
  for (int value = 0; value < 6; ++value) tasks.push_back(busy_side(overlap, value, expected));
  return tasks;
}

TEST(Concurrently, SidesOfACallerOnNoStrandNeverRunAtOnce) {
  async::Runtime runtime(4);
  Overlap overlap;
  auto values = runtime.run(internal::concurrently(sides(overlap, nullptr)));
  ASSERT_TRUE(values.has_value()) << values.error().text();
  EXPECT_THAT(values.value(),
              ElementsAre(Optional(0), Optional(1), Optional(2), Optional(3), Optional(4), Optional(5)));
  EXPECT_FALSE(overlap.seen);
}

TEST(Concurrently, SidesRunOnTheCallersStrand) {
  async::Runtime runtime(4);
  const Strand strand = asio::make_strand(runtime.executor());
  Overlap overlap;
  auto group = [](Overlap& overlap, const Strand* strand) -> asio::awaitable<std::size_t> {
    auto values = co_await internal::concurrently(sides(overlap, strand));
    co_return values.size();
  };
  auto ran = runtime.run(async::on_strand(strand, group(overlap, &strand)));
  ASSERT_TRUE(ran.has_value()) << ran.error().text();
  EXPECT_EQ(ran.value(), 6u);
  EXPECT_FALSE(overlap.seen);
}

}  // namespace
}  // namespace tav::runner::page
