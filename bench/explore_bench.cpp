// What exploration costs the agent: the CPU time of this process (Chromium's own processes not
// counted) for one exploration "do" step that clicks, against the same click inside a local run;
// and a live view of a 1280x800 page with pictures: frames posted per second and this process's
// CPU share while it streams, at the hub's own pace and with a 200 ms cycle.
//
//   explore_bench [N]    (default 40 clicks each way; each live view streams for 10 s)
// As root, set TAVOLIN_NO_SANDBOX=true.
#include <stdlib.h>
#include <sys/resource.h>

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../tests/testing/test_server.h"
#include "base/async/race.h"
#include "base/async/runtime.h"
#include "base/time/clock.h"
#include "bench_browser.h"
#include "runner/browser/launch.h"
#include "runner/explore/explore_session.h"
#include "runner/live/live_board.h"
#include "runner/live/live_feed.h"
#include "runner/run/run_test.h"

namespace {

namespace asio = boost::asio;
using namespace tav::runner;
using namespace std::chrono_literals;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "explore_bench: %s\n", text.c_str());
  std::exit(2);
}

constexpr const char* kPage =
    "<title>bench</"
    "title><style>body{margin:0}#spin{width:200px;height:200px;background:linear-gradient(90deg,"
    "red,blue);animation:r 1s linear infinite}@keyframes r{to{transform:rotate(360deg)}}</style>"
    "<button id=go onclick=\"this.textContent=String(Number(this.textContent)+1)\">0</button><div "
    "id=spin></div>";

asio::awaitable<void> run_bench(int count) {
  tav::runner::testing::TestServer server(tav::runner::testing::TestServer::html({{"/", kPage}}));
  auto launched = co_await browser::launch_browser(tav::bench::bench_browser_options());
  if (!launched) fail(launched.error().text());
  std::unique_ptr<browser::BrowserProcess> browser = std::move(launched).value();
  const auto executor = co_await asio::this_coro::executor;
  run::BrowserEngine engine{browser->connection, browser->files_dir,
                            run::guard_proxy_binder(executor, proxy::GuardProxyOptions{})};

  // The local run: one run of N clicks; its per-click share of this process's CPU.
  run::RunInput input;
  input.name = "bench";
  input.browser = tav::spec::Browser{};
  input.browser->start_url = server.url("/");
  for (int i = 0; i < count; ++i) input.script += "app.click('#go');\n";
  const double run_before = cpu_seconds();
  const run::RunOptions run_options;
  auto local = co_await run::run_test(engine, input, run_options);
  const double run_cpu = cpu_seconds() - run_before;
  if (local.result != api::RunOutcome::Passed)
    fail("the local run did not pass: " + local.message.value_or(""));

  // The exploration: a session, then N "do" steps of one click each, every one with its reply.
  explore::OpenOptions open;
  open.start_url = server.url("/");
  open.viewport = tav::spec::Viewport{1280, 800, std::nullopt, false};
  auto board = live::LiveBoard::create("bench", live::RunKind::Session, api::EngineKind::Browser);
  auto opened = co_await explore::ExploreSession::open(engine, open, board, nullptr);
  if (!opened) fail(opened.error());
  auto session = opened.value().session;
  const double explore_before = cpu_seconds();
  for (int i = 0; i < count; ++i) {
    auto reply = co_await session->step("app.click('#go');\n", false);
    if (reply.result != api::RunOutcome::Passed) fail("a step did not pass: " + reply.message.value_or(""));
  }
  const double explore_cpu = cpu_seconds() - explore_before;
  fmt::print("click in a local run:      {:.2f} ms CPU each (one run of {} clicks, its set-up included)\n",
             run_cpu * 1000 / count, count);
  fmt::print("exploration do (a click):  {:.2f} ms CPU each ({} steps, reply with snapshot included)\n",
             explore_cpu * 1000 / count, count);
  fmt::print("added by exploration:      {:.2f} ms CPU a step\n", (explore_cpu - run_cpu) * 1000 / count);

  // The live view: pictures of the animated page, first at the hub's own pace (a post a second
  // while the run's board does not change), then with the cycle shortened to 200 ms, which shows
  // whether the picture path itself keeps up with 5 frames a second.
  const auto stream = [&](live::LiveFeedTimes times, std::chrono::seconds length) -> asio::awaitable<void> {
    std::atomic<int> frames{0};
    std::atomic<int> posts{0};
    live::LiveSink sink = [&](const tav::Uuid&,
                              live::LivePost post) -> asio::awaitable<live::LivePostAnswer> {
      ++posts;
      if (post.frame) ++frames;
      co_return live::LivePostAnswer::Posted;
    };
    // A board of its own on the same page, ended after `length`.
    auto watched = live::LiveBoard::create("bench", live::RunKind::Session, api::EngineKind::Browser);
    watched->begin(tav::Uuid::new_v7(), tav::time::SystemClock().now(), api::SecretMask());
    watched->set_surface(board->surface());
    std::uint64_t seq = 0;
    const double before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto feeding = live::run_live_feed(watched, tav::Uuid::new_v4(), sink, seq, times, true);
    asio::steady_timer ender(executor, length);
    auto ending = [&]() -> asio::awaitable<void> {
      (void)co_await ender.async_wait(asio::as_tuple(asio::use_awaitable));
      watched->finish(api::RunOutcome::Passed, std::nullopt);
    };
    auto closing = ending();
    (void)co_await tav::async::together(std::move(feeding), std::move(closing));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - before;
    double load[1] = {0};
    (void)::getloadavg(load, 1);
    fmt::print(
        "live view 1280x800, cycle {} ms: {:.1f} frames/s ({} posts in {:.1f} s), {:.0f}% of one core, "
        "{:.1f} ms CPU a frame (load average {:.2f})\n",
        std::chrono::duration_cast<std::chrono::milliseconds>(times.heartbeat).count(), frames / seconds,
        posts.load(), seconds, cpu / seconds * 100, frames > 0 ? cpu * 1000 / frames : 0.0, load[0]);
  };
  co_await stream(live::LiveFeedTimes{}, 10s);
  live::LiveFeedTimes fast;
  fast.heartbeat = 200ms;
  fast.min_spacing = 200ms;
  co_await stream(fast, 10s);
  co_await session->close();
  co_await close_browser(std::move(browser));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 40;
  tav::async::Runtime runtime(2);
  auto ran = runtime.run(run_bench(count));
  if (!ran) fail(ran.error().text());
  return 0;
}
