#include "runner/api/wait_tries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tav::runner::api {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A poll whose look is never answered (a command that a reloading page swallowed) ends at its
// deadline, or a second after its look starts when the deadline leaves the look less; a look that
// answers is taken as it comes. The clock is a manual one, moved on in steps of 10 ms whenever the
// poll sleeps on it, up to a minute.
TEST(WaitTries, APollEndsAtItsDeadlineWhenItsLooksAreNeverAnswered) {
  const struct {
    const char* label;
    std::chrono::milliseconds timeout;
    bool answered;
    std::optional<int> seen;
    std::chrono::milliseconds ended;
  } cases[] = {
      {"never answered", 2000ms, false, std::nullopt, 2000ms},
      {"never answered, a deadline that has come", 0ms, false, std::nullopt, 1000ms},
      {"answered", 2000ms, true, 7, 0ms},
      {"answered, a deadline that has come", 0ms, true, 7, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    time::ManualClock clock{time::Timestamp{}};
    const auto start = clock.monotonic_now();
    int looks = 0;
    auto look = [&]() -> asio::awaitable<std::optional<int>> {
      ++looks;
      if (!c.answered) co_await async::sleep_until(clock, clock.monotonic_now() + 1h);
      co_return 7;
    };
    std::optional<std::optional<int>> seen;
    auto poll = [&]() -> asio::awaitable<void> {
      seen = co_await poll_tries(clock, start + c.timeout, 100ms, look);
    };
    asio::io_context io;
    asio::co_spawn(io, poll(), asio::detached);
    while (!seen && clock.monotonic_now() - start < 60s) {
      if (io.poll() == 0) clock.advance(10ms);
    }
    ASSERT_TRUE(seen.has_value()) << "the poll was still waiting after a minute";
    EXPECT_EQ(*seen, c.seen);
    EXPECT_EQ(clock.monotonic_now() - start, c.ended);
    EXPECT_EQ(looks, 1);
  }
}

}  // namespace
}  // namespace tav::runner::api
