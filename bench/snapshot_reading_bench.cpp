// What a snapshot costs beside the browser's whole tree, on the same page in the same process: the
// snapshot as a run takes it (`page_snapshot`, which measures each document and reads a large one
// from its root down) against the same snapshot with every document read whole
// (`page_snapshot_read_whole_for_test`), interleaved (A B, then B A, round after round), on a page
// of a run's browser context (its event loop and host guard running) served on 127.0.0.1. Also the
// document's measure alone, which is what the snapshot adds to the whole tree on a page it reads
// whole. Prints per page the medians of each, their ratio, the median of the rounds' own ratios
// (each round's two readings side by side, which a machine whose load drifts spreads less), and
// whether the two snapshots were byte-identical in every round.
//
//   snapshot_reading_bench [page...]    pages: sitemap contents owns deep chart frames table items
//                                       framed-items (the items in a frame of the page's process), each
//                                       also as <page>+secret (a run with a secret the page never
//                                       shows); default all of them
// ROUNDS sets the rounds (default 9, after 2 untimed ones). As root, set TAVOLIN_NO_SANDBOX=true.
// At load: `taskset -c A,B` on this program and two busy loops pinned to the same cores (the
// browser it starts inherits the cores). Goal: no page's snapshot above 1.1× its whole reading.
#include <fmt/core.h>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/json/value.h"
#include "base/log/output.h"
#include "bench_browser.h"
#include "runner/browser/launch.h"
#include "runner/page/page_snapshot.h"
#include "runner/page/test_context.h"
#include "snapshot_pages.h"
#include "testing/test_server.h"

namespace {

namespace asio = boost::asio;
using namespace tav::runner;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWarmUp = 2;

struct BenchPage {
  const char* name;
  const char* path;
  const char* shows;  // a text of the snapshot once the page (and its frames) is there
};

// Built outside the coroutines: g++ 12 mishandles braced lists of literals inside them.
std::vector<BenchPage> bench_pages() {
  return {
      {"sitemap", "/sitemap", "Page 1 of the archive"},
      {"contents", "/contents", "Order 1"},
      {"owns", "/owns", "Task 1"},
      {"deep", "/deep", "level 1.1"},
      {"chart", "/chart", "Day 2: 1 sales"},
      {"frames", "/frame1", "Entry 1 of frame 3"},
      {"table", "/table6000", "SKU-000001"},
      {"items", "/items", "Item 1"},
      {"framed-items", "/framed-items", "Item 1"},
  };
}
std::vector<std::string> allowed_hosts() { return {"127.0.0.1"}; }
// A run's mask: with one secret that no page shows, or with none.
api::SecretMask bench_mask(bool secret) {
  if (!secret) return api::SecretMask();
  return api::SecretMask(std::map<std::string, std::string>{{"code", "Zq7Wm2XkP4vR9sT1"}});
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "snapshot_reading_bench: %s\n", what.c_str());
  std::exit(2);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds_since(Clock::time_point began) {
  return std::chrono::duration<double>(Clock::now() - began).count();
}

using Reading = asio::awaitable<api::StepResult<tav::json::Value>> (*)(const page::Page&, page::SnapshotFor);

asio::awaitable<std::string> snapshot_text(const page::Page& page, Reading reading) {
  auto snapshot = co_await reading(page, page::SnapshotFor::Keeping);
  if (!snapshot) fail("a snapshot failed: " + snapshot.error().message());
  co_return tav::json::write_compact(snapshot.value());
}

struct Row {
  double snapshot_s;
  double whole_s;
  double paired_ratio;  // the median of each round's snapshot over its whole reading
  double measure_s;
  int differed;
};

asio::awaitable<Row> bench_one(const page::Page& page, const tav::runner::testing::TestServer& server,
                               const BenchPage& each, int rounds) {
  const auto loads = page.state->loads();
  tav::json::Value navigate = tav::json::Value::object();
  navigate["url"] = server.url(each.path);
  if (auto went = co_await page::page_call(page, "Page.navigate", std::move(navigate)); !went)
    fail(went.error().message());
  while (page.state->loads() == loads) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  // The frames' documents may still be loading: begin once both readings agree and show all.
  for (int attempt = 0;; ++attempt) {
    const auto kept = co_await snapshot_text(page, &page::page_snapshot);
    const auto whole = co_await snapshot_text(page, &page::page_snapshot_read_whole_for_test);
    if (kept == whole && kept.find(each.shows) != std::string::npos) break;
    if (attempt == 50) {
      fail(fmt::format("{}: the two readings never agreed ({} and {} bytes, {} shown)", each.name,
                       kept.size(), whole.size(),
                       kept.find(each.shows) != std::string::npos ? "a text is" : "no text"));
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  std::vector<double> snapshots;
  std::vector<double> wholes;
  std::vector<double> measures;
  std::vector<double> ratios;
  int differed = 0;
  for (int round = 0; round < kWarmUp + rounds; ++round) {
    std::string texts[2];
    double took[2] = {0, 0};
    for (int turn = 0; turn < 2; ++turn) {
      // A B, then B A: neither reading always follows the other.
      const int which = (round + turn) % 2;
      const auto began = Clock::now();
      texts[which] = co_await snapshot_text(
          page, which == 0 ? &page::page_snapshot : &page::page_snapshot_read_whole_for_test);
      took[which] = seconds_since(began);
    }
    const auto began = Clock::now();
    if (!co_await page::measure_page_document_for_test(page))
      fail(fmt::format("{}: not measured", each.name));
    const double measure = seconds_since(began);
    if (round < kWarmUp) continue;
    snapshots.push_back(took[0]);
    wholes.push_back(took[1]);
    measures.push_back(measure);
    ratios.push_back(took[0] / took[1]);
    if (texts[0] != texts[1]) ++differed;
  }
  co_return Row{median(snapshots), median(wholes), median(ratios), median(measures), differed};
}

asio::awaitable<void> run_bench(std::vector<std::string> only, int rounds) {
  tav::runner::testing::TestServer server(tav::bench::snapshot_page_routes());
  auto launched = co_await browser::launch_browser(tav::bench::bench_browser_options());
  if (!launched) fail(launched.error().text());
  std::unique_ptr<browser::BrowserProcess> browser = std::move(launched).value();
  auto gate =
      std::make_shared<const api::RunGate>(api::RunGate{.expired = [] { return false; },
                                                        .fail = [](std::string) {},
                                                        .deadline = [] { return Clock::now() + 3600s; }});
  fmt::print("{:<16} {:>10} {:>10} {:>7} {:>7} {:>10}  {}\n", "page", "snapshot", "whole", "ratio", "paired",
             "measure", "identical");
  for (int with_secret = 0; with_secret < 2; ++with_secret) {
    const bool secret = with_secret == 1;
    std::vector<BenchPage> chosen;
    for (const auto& each : bench_pages()) {
      const std::string name = std::string(each.name) + (secret ? "+secret" : "");
      if (only.empty() || std::find(only.begin(), only.end(), name) != only.end()) chosen.push_back(each);
    }
    if (chosen.empty()) continue;
    page::SessionSettings settings;
    settings.start_url = server.url(chosen.front().path);
    page::ContextBrowser context_browser{
        .connection = browser->connection,
        .files_root = browser->files_dir,
        .bind_guard_proxy = [address = server.address()](auto) -> tav::Result<page::GuardProxyHandle> {
          return page::GuardProxyHandle{address, nullptr};
        }};
    api::SecretMask mask = bench_mask(secret);
    auto opened = co_await page::open_test_context(std::move(settings), allowed_hosts(), std::nullopt,
                                                   nullptr, std::move(context_browser), gate,
                                                   {.pages = 2, .download_bytes = 1 << 20}, std::move(mask));
    if (!opened) fail(opened.error().text());
    for (const auto& each : chosen) {
      const Row row = co_await bench_one(*opened.value().page, server, each, rounds);
      fmt::print("{:<16} {:>8.3f} s {:>8.3f} s {:>6.2f}× {:>6.2f}× {:>7.1f} ms  {}\n",
                 std::string(each.name) + (secret ? "+secret" : ""), row.snapshot_s, row.whole_s,
                 row.snapshot_s / row.whole_s, row.paired_ratio, row.measure_s * 1000,
                 row.differed == 0 ? std::string("yes") : fmt::format("no, {} rounds", row.differed));
      std::fflush(stdout);
    }
    co_await close_test_context(opened.value());
  }
  co_await close_browser(std::move(browser));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> only(argv + 1, argv + argc);
  const int rounds = std::getenv("ROUNDS") != nullptr ? std::max(1, std::atoi(std::getenv("ROUNDS"))) : 9;
  tav::log::init_logging("warn");
  tav::async::Runtime runtime(2);
  auto outcome = runtime.run(run_bench(only, rounds));
  if (!outcome) fail(outcome.error().text());
  return 0;
}
