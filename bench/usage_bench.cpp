// The costs of usage sampling that have a budget:
//   - one scrape of the metrics endpoint: at most 1 ms of the agent's CPU (measured as this
//     process's CPU time while a child process scrapes it over loopback);
//   - the collector's hourly fold over a year of hour buckets: at most 10 ms;
//   - the sampler's one-second tick: at most 1% of one core (10 ms per tick), here over a scripted
//     desktop, so the figure is the sampler's own work without the UI Automation calls it saves.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <string>

#include "agent/usage/collector.h"
#include "agent/usage/sampler.h"
#include "agent/usage/totals.h"
#include "base/async/runtime.h"
#include "platform/fakes/fake_ese.h"
#include "platform/fakes/fake_usage_sources.h"

namespace {

using namespace tav;
using namespace tav::agent::usage;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void bench_fold() {
  constexpr int kProducts = 10;
  constexpr std::int64_t kHours = 24 * 365;
  std::vector<HourBucket> buckets;
  for (std::int64_t hour = 0; hour < kHours; ++hour) {
    for (int product = 0; product < kProducts; ++product) {
      buckets.push_back(HourBucket{"product " + std::to_string(product),
                                   1'600'000'000 / 3600 * 3600 + hour * 3600, 1800, 900});
    }
  }
  const auto now = std::chrono::seconds(1'600'000'000 + (kHours + 1) * 3600);
  constexpr int kRounds = 20;
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    State state;
    const auto start = Clock::now();
    const std::size_t folded = fold_hours(state, buckets, now);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (folded != buckets.size()) std::fprintf(stderr, "folded %zu of %zu\n", folded, buckets.size());
    best = std::min(best, ms);
  }
  std::printf("fold of a year of hour buckets (%zu buckets, %d products): best %.3f ms (budget 10 ms)\n",
              buckets.size(), kProducts, best);
}

void bench_scrape() {
  char pattern[] = "/tmp/tav-usage-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  const std::filesystem::path dir = pattern;
  State state;
  for (int index = 0; index < 50; ++index) {
    state.apps["product " + std::to_string(index)] = Totals{12345.5, 23456.25};
    state.web["domain" + std::to_string(index) + ".example"] = 3600;
  }
  if (!save_usage_state(state, dir / "usage.json")) return;
  async::Runtime runtime(2);
  UsageSources sources;
  sources.ese = std::make_shared<platform::FakeEseApi>();
  sources.srum = std::make_shared<platform::FakeSrumFiles>();
  sources.registry = std::make_shared<platform::FakeUninstallRegistry>();
  sources.sessions = std::make_shared<platform::FakeSessionList>();
  sources.clock = std::make_shared<time::SystemClock>();
  auto handle =
      start_usage(runtime.executor(),
                  agent::wire::UsageConfig{.object = "bench", .interval = "1h", .port = 0}, dir, sources);
  if (!handle || !handle.value()->metrics_port()) return;
  const std::uint16_t port = *handle.value()->metrics_port();
  constexpr int kScrapes = 2000;
  const double cpu_before = cpu_seconds();
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    boost::asio::io_context context;
    std::string answer(64 * 1024, '\0');
    for (int scrape = 0; scrape < kScrapes; ++scrape) {
      boost::asio::ip::tcp::socket socket(context);
      socket.connect({boost::asio::ip::address_v4::loopback(), port});
      const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      boost::asio::write(socket, boost::asio::buffer(request));
      boost::system::error_code error;
      while (!error) socket.read_some(boost::asio::buffer(answer), error);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;
  std::printf("metrics scrape (%zu-byte text): %.1f us of agent CPU per scrape, %.1f us wall (budget 1 ms)\n",
              usage_metrics_text(*handle.value()->shared_for_test()).size(), cpu / kScrapes * 1e6,
              wall / kScrapes * 1e6);
  (void)runtime.run(handle.value()->stop());
  std::filesystem::remove_all(dir);
}

void bench_sampler() {
  auto probe = std::make_unique<platform::FakeDesktopProbe>();
  probe->set_input_ticks(platform::InputTicks{0, 0});
  probe->set_foreground(1);
  probe->set_window_process(1, 7);
  probe->set_process_image(7, "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
  probe->set_address_box(1, platform::FakeAddressBox{.value = "https://mail.example.com/inbox"});
  time::ManualClock clock{time::Timestamp{}};
  UsageSampler sampler(std::move(probe), core::Duration{.seconds = 60}, clock);
  constexpr int kTicks = 100'000;
  const auto start = Clock::now();
  std::size_t addresses = 0;
  for (int tick = 0; tick < kTicks; ++tick) {
    addresses += std::holds_alternative<SampleAddress>(sampler.sample_foreground()) ? 1 : 0;
    clock.advance(std::chrono::seconds(1));
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kTicks;
  std::printf(
      "sampler tick over a scripted desktop: %.2f us per tick = %.5f%% of one core at one tick a second "
      "(budget 1%%; %zu addresses)\n",
      us, us / 1e6 * 100, addresses);
}

}  // namespace

int main() {
  bench_fold();
  bench_sampler();
  bench_scrape();
  return 0;
}
