// The cost of one element action as a test pays it: a page of a run's browser context (its event
// loop and host guard running) on a loopback fixture page, then N awaited clicks with their
// actionability wait and pointer check, N fills of a 20-character text with their read-back, and N
// key presses, each timed on its own after 10 untimed ones. Two raw mouse events at the button's
// point are timed too, the floor of a click. Prints the median, mean and 95th percentile of each.
//
//   element_actions_bench [N]    (default 200)
// TAVOLIN_LOG (as for the agent) shows the DevTools commands of each action on standard error.
// With BENCH_JSON=1 it prints one JSON line in the form of the peers' harness (its AGENT_ACTIONS_CMD).
// As root, set TAVOLIN_NO_SANDBOX=true. Exits 2 when an action fails or the page did not take it.
#include <fmt/core.h>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "../tests/testing/test_server.h"
#include "base/async/runtime.h"
#include "base/json/members.h"
#include "base/json/value.h"
#include "base/log/output.h"
#include "bench_browser.h"
#include "runner/browser/launch.h"
#include "runner/engine/run_control.h"
#include "runner/input/element_actions.h"
#include "runner/input/keyboard.h"
#include "runner/page/test_context.h"

namespace {

namespace asio = boost::asio;
using namespace tav::runner;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWarmUp = 10;
// Outside the coroutines: g++ 12 mishandles braced lists of literals inside them.
constexpr const char* kPressAndRelease[] = {"mousePressed", "mouseReleased"};

const char* const kPage = R"html(<!doctype html><meta charset=utf-8><title>actions</title>
<button id="counter-btn" type="button">Clicked 0</button>
<input id="echo" autocomplete="off"><span id="echo-out"></span>
<script>
  let clicks = 0;
  const button = document.getElementById('counter-btn');
  button.addEventListener('click', () => { button.textContent = 'Clicked ' + (++clicks); });
  const echo = document.getElementById('echo');
  echo.addEventListener('input', () => { document.getElementById('echo-out').textContent = echo.value; });
</script>)html";

// Built outside the coroutines: g++ 12 mishandles braced lists of literals inside them.
std::map<std::string, tav::runner::testing::Route> fixture_routes() {
  return tav::runner::testing::TestServer::html({{"/app.html", kPage}});
}
std::vector<std::string> allowed_hosts() { return {"127.0.0.1"}; }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "element_actions_bench: %s\n", what.c_str());
  std::exit(2);
}

struct Stats {
  double median, mean, p95, min, max;
  std::size_t n;
};

// The quantiles as the peers' harness takes them, so that its table compares like with like.
Stats stats(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double share) {
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(samples.size())));
    return samples[std::min(samples.size() - 1, rank == 0 ? 0 : rank - 1)];
  };
  const double mean =
      std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  return {at(0.5), mean, at(0.95), samples.front(), samples.back(), samples.size()};
}

void print(const char* what, const std::vector<double>& samples) {
  const Stats s = stats(samples);
  fmt::print("{:<12} median {:7.3f} ms  mean {:7.3f} ms  p95 {:7.3f} ms  (n={})\n", what, s.median, s.mean,
             s.p95, s.n);
}

std::string json_stats(const std::vector<double>& samples) {
  const Stats s = stats(samples);
  return fmt::format(R"({{"n":{},"mean":{:.4f},"median":{:.4f},"p95":{:.4f},"min":{:.4f},"max":{:.4f}}})",
                     s.n, s.mean, s.median, s.p95, s.min, s.max);
}

template <typename Action>
asio::awaitable<std::vector<double>> timed(int count, Action action) {
  std::vector<double> samples;
  for (int at = 0; at < kWarmUp + count; ++at) {
    const auto started = Clock::now();
    co_await action(at);
    if (at >= kWarmUp)
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  co_return samples;
}

asio::awaitable<tav::json::Value> evaluate(const page::Page& page, std::string expression) {
  tav::json::Value params = tav::json::Value::object();
  params["expression"] = std::move(expression);
  params["returnByValue"] = true;
  auto answer = co_await page::page_call(page, "Runtime.evaluate", std::move(params));
  if (!answer) fail(answer.error().message());
  co_return tav::json::value_at(answer.value(), "/result/value");
}

asio::awaitable<void> run_bench(int count) {
  tav::runner::testing::TestServer server(fixture_routes());
  auto launched = co_await browser::launch_browser(tav::bench::bench_browser_options());
  if (!launched) fail(launched.error().text());
  std::unique_ptr<browser::BrowserProcess> browser = std::move(launched).value();

  page::SessionSettings settings;
  settings.start_url = server.url("/app.html");
  page::ContextBrowser context_browser{
      .connection = browser->connection,
      .files_root = browser->files_dir,
      .bind_guard_proxy = [address = server.address()](auto) -> tav::Result<page::GuardProxyHandle> {
        return page::GuardProxyHandle{address, nullptr};
      }};
  auto gate =
      std::make_shared<const api::RunGate>(api::RunGate{.expired = [] { return false; },
                                                        .fail = [](std::string) {},
                                                        .deadline = [] { return Clock::now() + 600s; }});
  auto opened = co_await page::open_test_context(std::move(settings), allowed_hosts(), std::nullopt, nullptr,
                                                 std::move(context_browser), gate,
                                                 {.pages = 2, .download_bytes = 1 << 20});
  if (!opened) fail(opened.error().text());
  const page::Page& page = *opened.value().page;
  const auto loads = page.state->loads();
  tav::json::Value navigate = tav::json::Value::object();
  navigate["url"] = server.url("/app.html");
  if (auto went = co_await page::page_call(page, "Page.navigate", std::move(navigate)); !went)
    fail(went.error().message());
  while (page.state->loads() == loads) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }

  auto control = engine::run_control_new(600s);
  const api::ScriptSelector button{api::ByCss{"#counter-btn"}};
  const api::ScriptSelector echo{api::ByCss{"#echo"}};
  const auto click_once = [&](int) -> asio::awaitable<void> {
    input::ElementAction click{input::ElementAction::Click{}};
    auto clicked = co_await input::browser_element_action(Clock::now() + 10s, page, *control, button, click);
    if (!clicked) fail(clicked.error().message());
  };
  const auto clicks = co_await timed(count, click_once);
  const auto box =
      co_await evaluate(page,
                        "(() => { const r = document.getElementById('counter-btn')"
                        ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  if (!box.is_array() || box.size() != 2)
    fail("the button's centre was not read: " + tav::json::write_compact(box));
  const auto raw_click = [&](int) -> asio::awaitable<void> {
    for (const char* type : kPressAndRelease) {
      tav::json::Value params = tav::json::Value::object();
      params["type"] = type;
      params["x"] = box[0];
      params["y"] = box[1];
      params["button"] = "left";
      params["clickCount"] = 1;
      if (auto sent = co_await page::page_call(page, "Input.dispatchMouseEvent", std::move(params)); !sent) {
        fail(sent.error().message());
      }
    }
  };
  const auto raw = co_await timed(count, raw_click);
  const auto counted = co_await evaluate(page, "document.getElementById('counter-btn').textContent");
  if (counted != fmt::format("Clicked {}", 2 * (count + kWarmUp)))
    fail("the page missed clicks: " + tav::json::write_compact(counted));

  const auto fill_once = [&](int at) -> asio::awaitable<void> {
    input::ElementAction fill{
        input::ElementAction::Fill{.text = fmt::format("value number {:07d}", at), .secret = false}};
    auto filled = co_await input::browser_element_action(Clock::now() + 10s, page, *control, echo, fill);
    if (!filled) fail(filled.error().message());
  };
  const auto fills = co_await timed(count, fill_once);
  const auto echoed = co_await evaluate(page, "document.getElementById('echo-out').textContent");
  if (echoed != fmt::format("value number {:07d}", kWarmUp + count - 1)) fail("the page missed a fill");

  const auto press_once = [&](int) -> asio::awaitable<void> {
    auto pressed = co_await input::press_key_chord(page, "a");
    if (!pressed) fail(pressed.error().message());
  };
  const auto presses = co_await timed(count, press_once);

  const char* as_json = std::getenv("BENCH_JSON");
  if (as_json != nullptr && std::string(as_json) == "1") {
    fmt::print(R"({{"bench":"agent-actions","n":{},"click":{},"fill":{},"raw_click":{},"key":{}}})"
               "\n",
               count, json_stats(clicks), json_stats(fills), json_stats(raw), json_stats(presses));
  } else {
    print("click", clicks);
    print("raw click", raw);
    print("fill (20 ch)", fills);
    print("key press", presses);
  }
  co_await close_test_context(opened.value());
  co_await close_browser(std::move(browser));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  // TAVOLIN_LOG=tav_runner::cdp=debug shows each action's DevTools commands with their times.
  tav::log::init_logging("warn");
  tav::async::Runtime runtime(2);
  auto outcome = runtime.run(run_bench(count));
  if (!outcome) fail(outcome.error().text());
  return 0;
}
