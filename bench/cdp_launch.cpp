// The browser road's floor through the runner's own launch and DevTools connection: launch, a browser
// context, a page, a navigation and the close, each timed, then the latency of awaited
// Runtime.evaluate round trips on the page. Prints one line per phase and the round trips' mean,
// median and 95th percentile, for side-by-side runs with a plain pipe script on the same Chromium.
//
//   cdp_launch [url] [round trips]    (defaults: the anchors' fixture page, 200)
// As root, set TAVOLIN_NO_SANDBOX=true. Each run checks its own outcome and exits 2 when a step fails.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/runtime.h"
#include "base/async/timeout.h"
#include "base/json/members.h"
#include "bench_browser.h"
#include "runner/browser/launch.h"
#include "runner/cdp/event_channel.h"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tav::json::Value;
using tav::runner::cdp::send_command;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "cdp_launch: %s\n", what.c_str());
  std::exit(2);
}

asio::awaitable<Value> call(const std::shared_ptr<tav::runner::cdp::CdpConnection>& connection,
                            std::optional<std::string> session, std::string method,
                            Value params = Value::object()) {
  auto outcome = co_await send_command(connection, std::move(session), method, std::move(params));
  if (!outcome) fail(outcome.error().text());
  co_return std::move(outcome).value();
}

// The next event `method` on `session` (any session when none), within 30 s.
asio::awaitable<tav::runner::cdp::CdpEvent> next_event(tav::runner::cdp::EventReceiver& receiver,
                                                       std::string_view method,
                                                       const std::optional<std::string>& session) {
  while (true) {
    auto event = co_await tav::async::with_timeout(receiver.receive(), 30s);
    if (!event || !event.value()) fail(fmt::format("no {} event", method));
    if (event.value()->method == method && (!session || event.value()->session_id == session)) {
      co_return std::move(*event.value());
    }
  }
}

// Parameters are built outside the coroutine: g++ 12 miscompiles string literals in braced lists there.
Value context_params() { return Value{{"disposeOnDetach", true}}; }
Value target_params(const std::string& context_id) {
  return Value{{"url", "about:blank"}, {"browserContextId", context_id}, {"width", 1280}, {"height", 800}};
}
Value navigate_params(const std::string& url) { return Value{{"url", url}}; }
Value evaluate_params() { return Value{{"expression", "1 + 1"}, {"returnByValue", true}}; }

struct Figures {
  std::vector<std::pair<std::string, double>> phases;
  std::vector<double> round_trips;
};

asio::awaitable<Figures> run(std::string url, int round_trips) {
  Figures figures;
  auto mark = [&, last = Clock::now()](std::string phase) mutable {
    figures.phases.emplace_back(std::move(phase), ms_since(last));
    last = Clock::now();
  };
  const auto start = Clock::now();
  auto launched = co_await tav::runner::browser::launch_browser(tav::bench::bench_browser_options());
  if (!launched) fail(launched.error().text());
  auto browser = std::move(launched).value();
  const auto connection = browser->connection;
  mark("launch");

  auto context = co_await call(connection, std::nullopt, "Target.createBrowserContext", context_params());
  const std::string context_id = context["browserContextId"].get<std::string>();
  auto [sender, receiver] = tav::runner::cdp::make_event_channel();
  connection->route_context(context_id, sender);
  mark("context");

  co_await call(connection, std::nullopt, "Target.createTarget", target_params(context_id));
  const auto attached = co_await next_event(receiver, "Target.attachedToTarget", std::nullopt);
  const auto* session_id = tav::json::find_text_member(attached.params, "sessionId");
  if (session_id == nullptr) fail("an attachment without a session");
  const std::string session = *session_id;
  co_await call(connection, session, "Page.enable");
  co_await call(connection, session, "Runtime.runIfWaitingForDebugger");
  mark("page");

  co_await call(connection, session, "Page.navigate", navigate_params(url));
  co_await next_event(receiver, "Page.loadEventFired", session);
  mark("goto");

  const Value evaluate = evaluate_params();
  for (int warm = 0; warm < 10; ++warm) co_await call(connection, session, "Runtime.evaluate", evaluate);
  for (int count = 0; count < round_trips; ++count) {
    const auto sent = Clock::now();
    const auto answer = co_await call(connection, session, "Runtime.evaluate", evaluate);
    figures.round_trips.push_back(ms_since(sent));
    if (tav::json::value_at(answer, "/result/value") != 2) fail("Runtime.evaluate did not answer 2");
  }
  const auto close_start = Clock::now();
  connection->unroute_context(context_id);
  co_await tav::runner::browser::close_browser(std::move(browser));
  figures.phases.emplace_back("close", ms_since(close_start));
  double total = 0;
  for (const auto& [phase, ms] : figures.phases) total += ms;
  figures.phases.emplace_back("launch+context+page+goto+close", total);
  figures.phases.emplace_back("wall (with the round trips)", ms_since(start));
  co_return figures;
}

double percentile(std::vector<double> sorted, double fraction) {
  const auto rank = static_cast<std::size_t>(std::max(1.0, std::ceil(fraction * sorted.size())));
  return sorted[std::min(sorted.size(), rank) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string url = argc > 1 ? argv[1] : "http://127.0.0.1:18765/app.html";
  const int round_trips = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  tav::async::Runtime runtime;
  auto figures = runtime.run(run(url, round_trips));
  if (!figures) fail(figures.error().text());
  for (const auto& [phase, ms] : figures.value().phases) std::printf("%-32s %9.2f ms\n", phase.c_str(), ms);
  auto trips = figures.value().round_trips;
  std::sort(trips.begin(), trips.end());
  const double mean = std::accumulate(trips.begin(), trips.end(), 0.0) / static_cast<double>(trips.size());
  std::printf("Runtime.evaluate round trip (n=%zu): mean %.3f ms, median %.3f ms, p95 %.3f ms\n",
              trips.size(), mean, percentile(trips, 0.5), percentile(trips, 0.95));
  return 0;
}
