// The runner service's costs against a fake test server on 127.0.0.1, which runs in a child process
// so that only the agent's own work is counted:
//   - one check-in round trip: the agent's CPU time per check-in, over 500 of them;
//   - the monitor-result upload: wall time until 1,000 queued results are posted and settled;
//   - an idle service (60 s check-ins, no monitors): CPU share and resident memory over a window
//     (10 s, or the seconds given as the first argument), the anonymous part of the memory beside.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "agent/service/checkin.h"
#include "agent/service/monitor_upload.h"
#include "agent/service/service_loop.h"
#include "base/async/runtime.h"
#include "base/async/sleep.h"
#include "testing/fake_agent_server.h"

namespace {

using namespace tav;
using namespace tav::agent;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A figure of /proc/self/status in KiB ("VmRSS:", "RssAnon:").
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// Engines without a browser: the service's own costs only.
class IdleEngines final : public runs::Engines {
 public:
  boost::asio::awaitable<Result<runner::run::BrowserEngine>> probe_browser_engine() override {
    co_return make_error("no browser in this bench");
  }
  boost::asio::awaitable<runner::api::RunResult> run_test(runner::run::RunEngine,
                                                          const runner::run::RunInput&,
                                                          const runner::run::RunOptions&) override {
    co_return runner::api::RunResult{};
  }
  wire::BrowserStatus browser_status() const override { return wire::BrowserStatus{}; }
  wire::DesktopStatus desktop_status() const override { return wire::DesktopStatus{}; }
  void set_drained_note(std::optional<std::string>) override {}
  bool desktop_lists_no_app() const override { return true; }
  boost::asio::awaitable<runs::DesktopHold> hold_desktop(wire::RunRef) override {
    co_return runs::DesktopHold();
  }
  std::optional<wire::RunRef> desktop_holder() const override { return std::nullopt; }
  boost::asio::awaitable<Result<runner::run::DesktopEngine>> ensure_desktop_worker() override {
    co_return make_error("none");
  }
  boost::asio::awaitable<Result<std::string>> admit_desktop_test(const runner::run::DesktopEngine&,
                                                                 std::string) override {
    co_return make_error("none");
  }
  boost::asio::awaitable<Result<std::vector<std::string>>> prepare_desktop_for_run() override {
    co_return make_error("none");
  }
  boost::asio::awaitable<std::vector<std::string>> finish_desktop_run() override {
    co_return std::vector<std::string>{};
  }
};

// The child: serves until its pipe closes.
[[noreturn]] void serve(int report_fd, int hold_fd) {
  testing::FakeAgentServer server;
  server.on("enroll", testing::FakeReply{200, R"({"token":"tvr_bench","instance_id":"i-bench"})"});
  server.on("checkin", testing::FakeReply{200, R"({"next_checkin_s":60})"});
  server.on("results", [](const testing::FakeRequest& request) {
    static const std::regex kRunId(R"re("run_id":"([0-9a-f-]{36})")re");
    std::string items;
    for (std::sregex_iterator at(request.body.begin(), request.body.end(), kRunId), end; at != end; ++at) {
      if (!items.empty()) items += ",";
      items += R"({"run_id":")" + (*at)[1].str() + R"(","status":"stored"})";
    }
    return testing::FakeReply{200, R"({"items":[)" + items + "]}"};
  });
  const std::string port = std::to_string(server.port());
  (void)!::write(report_fd, port.data(), port.size());
  ::close(report_fd);
  char byte = 0;
  while (::read(hold_fd, &byte, 1) > 0) {
  }
  server.stop();
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int report[2];
  int hold[2];
  if (::pipe(report) != 0 || ::pipe(hold) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    serve(report[1], hold[0]);
  }
  ::close(report[1]);
  ::close(hold[0]);
  char text[16] = {};
  if (::read(report[0], text, sizeof text - 1) <= 0) return 1;
  const std::string url = fmt::format("http://127.0.0.1:{}", text);

  {
    async::Runtime runtime(2);
    auto engines = std::make_shared<IdleEngines>();
    auto clock = std::make_shared<time::SystemClock>();
    auto shared = std::make_shared<service::ServiceShared>("i-bench", engines, 2, clock);
    service::ServiceSettings settings;
    settings.server_url = url;
    // The agent strand, which owns the service's state as `run_service`'s own strand does.
    const boost::asio::any_io_executor strand = boost::asio::make_strand(runtime.executor());
    service::ServiceLoop loop(settings, client::build_agent_client(url, client::TlsFiles{}).value(),
                              config::State{url, "i-bench", "tvr_bench"}, shared, strand);

    constexpr int kCheckins = 500;
    (void)runtime.run(async::on_strand(strand, service::checkin_cycle(loop)));  // warm
    const double cpu_before = cpu_seconds();
    const auto wall_before = Clock::now();
    for (int index = 0; index < kCheckins; ++index)
      (void)runtime.run(async::on_strand(strand, service::checkin_cycle(loop)));
    const double checkin_cpu_ms = (cpu_seconds() - cpu_before) * 1000.0 / kCheckins;
    const double checkin_wall_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - wall_before).count() / kCheckins;
    std::printf("checkin round trip: %.3f ms agent CPU, %.3f ms wall (mean of %d)\n", checkin_cpu_ms,
                checkin_wall_ms, kCheckins);

    constexpr int kResults = 1000;
    loop.service_tasks.spawn("upload", service::upload_monitor_results(loop.client, "tvr_bench", shared));
    const auto upload_start = Clock::now();
    // Results are queued on the agent strand, as the end of a run queues them, while the outbox has
    // room; the feed gives the strand to the upload in between.
    auto feed = [](std::shared_ptr<service::ServiceShared> shared) -> boost::asio::awaitable<void> {
      int pushed = 0;
      for (;;) {
        const std::size_t queued = shared->outbox.size();
        if (pushed == kResults && queued == 0) co_return;
        if (pushed < kResults && queued < service::kOutboxMaxResults) {
          runner::api::RunResult result;
          result.run_id = Uuid::new_v7();
          result.test = "bench";
          result.monitor = "bench";
          result.started_at = shared->clock->now();
          service::queue_monitor_result(*shared, std::move(result));
          ++pushed;
          continue;
        }
        co_await async::sleep_for(*shared->clock, std::chrono::microseconds(200));
      }
    };
    (void)runtime.run(async::on_strand(strand, feed(shared)));
    std::printf("upload of %d results: %.1f ms wall\n", kResults,
                std::chrono::duration<double, std::milli>(Clock::now() - upload_start).count());
    loop.service_tasks.abort_all();

    // The idle service: what `run` would be with no monitors, checking in every 60 s.
    auto idle = [](service::ServiceSettings settings,
                   service::ServiceContext context) -> boost::asio::awaitable<void> {
      (void)co_await service::run_service(std::move(settings), std::move(context));
    };
    service::ServiceSettings idle_settings = settings;
    char state_template[] = "/tmp/tav-bench-XXXXXX";
    idle_settings.state_dir = ::mkdtemp(state_template);
    idle_settings.enrollment_token = "bench";
    service::ServiceContext context{engines, clock,
                                    [](std::string_view) { return std::optional<std::string>(); }, "bench"};
    boost::asio::co_spawn(runtime.executor(), idle(idle_settings, context), boost::asio::detached);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double idle_before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double idle_cpu = cpu_seconds() - idle_before;
    // The anonymous part is the service's own; the rest are the program's file pages, which vary by
    // some hundred KiB from run to run with what the page cache holds.
    std::printf("idle service: %.4f%% of one core over %d s, %ld KiB resident (%ld KiB anonymous)\n",
                idle_cpu * 100.0 / idle_seconds, idle_seconds, status_kib("VmRSS:"), status_kib("RssAnon:"));
    runtime.stop();
    std::filesystem::remove_all(idle_settings.state_dir);
  }
  ::close(hold[1]);
  ::waitpid(child, nullptr, 0);
  return 0;
}
