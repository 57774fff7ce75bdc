// The cost of one race on one thread: `async::race` of a side that ends at once against one that waits
// for an hour (cancelled), as the page's event loop races an event against its abort, beside Asio's
// `||` of the same two. The race runs from a coroutine on a strand (where the page's loop and a test
// run's tasks are) and from one on the bare io_context. Prints the mean time of a race of each kind
// over ROUNDS rounds (default 5) of RACES races (default 200,000), median of the rounds.
//
// Usage: race_bench (ROW=<1-4> measures that row alone, for an instruction count under callgrind)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
// NOLINTNEXTLINE(portability-restrict-system-includes): the bench measures Asio's own `||` beside ours
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/race.h"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

int from_environment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

asio::awaitable<int> ends_at_once() {
  co_await asio::post(asio::use_awaitable);
  co_return 1;
}

asio::awaitable<void> waits_an_hour() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

enum class Kind { Ours, Asios };

asio::awaitable<long> races(Kind kind, int count) {
  using namespace asio::experimental::awaitable_operators;
  long won = 0;
  for (int at = 0; at < count; ++at) {
    if (kind == Kind::Ours) {
      auto raced = co_await tav::async::race(ends_at_once(), waits_an_hour());
      won += raced.index() == 0 ? std::get<0>(raced) : 0;
    } else {
      auto raced = co_await (ends_at_once() || waits_an_hour());
      won += raced.index() == 0 ? std::get<0>(raced) : 0;
    }
  }
  co_return won;
}

// The mean time of one race, in microseconds.
double time_races(Kind kind, bool on_strand, int count) {
  asio::io_context context(1);
  const asio::any_io_executor executor = on_strand ? asio::any_io_executor(asio::make_strand(context))
                                                   : asio::any_io_executor(context.get_executor());
  long won = 0;
  const auto started = Clock::now();
  asio::co_spawn(executor, races(kind, count), [&](std::exception_ptr error, long value) {
    if (error) std::abort();
    won = value;
  });
  context.run();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (won != count) std::abort();
  return seconds * 1e6 / count;
}

}  // namespace

int main() {
  const int rounds = from_environment("ROUNDS", 5);
  const int count = from_environment("RACES", 200000);
  struct Row {
    const char* name;
    Kind kind;
    bool on_strand;
  };
  const Row rows[] = {
      {"async::race, caller on a strand", Kind::Ours, true},
      {"async::race, caller on the io_context", Kind::Ours, false},
      {"Asio's ||, caller on a strand", Kind::Asios, true},
      {"Asio's ||, caller on the io_context", Kind::Asios, false},
  };
  const std::size_t only = static_cast<std::size_t>(from_environment("ROW", 0));
  const auto measured = [&](std::size_t row) { return only == 0 || only == row + 1; };
  std::vector<std::vector<double>> times(std::size(rows));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t row = 0; row < std::size(rows); ++row) {
      if (measured(row)) times[row].push_back(time_races(rows[row].kind, rows[row].on_strand, count));
    }
  }
  std::printf("%d races a round, median of %d rounds, one thread\n", count, rounds);
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    if (!measured(row)) continue;
    std::sort(times[row].begin(), times[row].end());
    std::printf("%-40s %6.2f us a race\n", rows[row].name, times[row][times[row].size() / 2]);
  }
}
