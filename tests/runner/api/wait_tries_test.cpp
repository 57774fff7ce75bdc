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
// deadline, or a second after its last look starts when the deadline leaves the look less; a look
// that answers is taken as it comes. A look waits at most half of what is left of the poll, and at
// least a second: one lost answer had held the whole poll. The clock is a manual one, moved on in
// steps of 10 ms whenever the poll sleeps on it, up to a minute.
TEST(WaitTries, ALookThatIsNotAnsweredGivesWayToANewOneUntilTheDeadline) {
  const struct {
    const char* label;
    std::chrono::milliseconds timeout;
    int lost;
    std::optional<int> seen;
    std::chrono::milliseconds ended;
    int looks;
  } cases[] = {
      {"never answered", 2000ms, 1000, std::nullopt, 2100ms, 2},
      {"never answered, a long time-out", 8000ms, 1000, std::nullopt, 8250ms, 4},
      {"never answered, a deadline that has come", 0ms, 1000, std::nullopt, 1000ms, 1},
      {"the first answer lost", 2000ms, 1, 7, 1100ms, 2},
      {"the first answer lost, a long time-out", 10000ms, 1, 7, 5100ms, 2},
      {"answered", 2000ms, 0, 7, 0ms, 1},
      {"answered, a deadline that has come", 0ms, 0, 7, 0ms, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    time::ManualClock clock{time::Timestamp{}};
    const auto start = clock.monotonic_now();
    int looks = 0;
    auto look = [&]() -> asio::awaitable<std::optional<int>> {
      if (looks++ < c.lost) co_await async::sleep_until(clock, clock.monotonic_now() + 1h);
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
    EXPECT_EQ(looks, c.looks);
  }
}

}  // namespace
}  // namespace tav::runner::api
