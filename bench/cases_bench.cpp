// The result spool's costs on this machine's disk (the system's temporary folder), against a fake
// test server in a child process so that only the agent's own work is counted:
//   - spooling one case result with 1 MiB of evidence, fsyncs included (median and worst of 30);
//   - opening a spool of 200 entries (median of 10);
//   - the peak resident memory while a full spool (200 results of 1 MiB) is opened and uploaded:
//     entries are read from disk one at a time while they are posted, never all held.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/strand.hpp>

#include "agent/cases/case_upload.h"
#include "agent/cases/cases_state.h"
#include "base/async/runtime.h"
#include "base/async/task_set.h"
#include "testing/fake_agent_server.h"

namespace {

namespace fs = std::filesystem;
using namespace tav;
using namespace tav::agent;
using Clock = std::chrono::steady_clock;

long status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

runner::api::RunResult bench_result(std::size_t evidence_bytes) {
  runner::api::RunResult result;
  result.run_id = Uuid::new_v7();
  result.test = "checkout";
  result.case_id = Uuid::new_v4();
  result.attempt = 1;
  runner::api::Evidence evidence;
  evidence.part = "trace.zip";
  evidence.media_type = "application/zip";
  evidence.bytes.assign(evidence_bytes, 'e');
  result.evidence.push_back(std::move(evidence));
  return result;
}

// The time this thread has spent on the CPU: the rest of a put is waiting for the disk.
double cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fake server in a child; its port comes back through a pipe.
pid_t start_server(std::uint16_t& port) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[0]);
    testing::FakeAgentServer server;
    server.serve_results();
    const std::uint16_t own = server.port();
    (void)!::write(pipe_ends[1], &own, sizeof own);
    ::pause();
    std::_Exit(0);
  }
  ::close(pipe_ends[1]);
  (void)!::read(pipe_ends[0], &port, sizeof port);
  ::close(pipe_ends[0]);
  return pid;
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / fmt::format("tav-cases-bench-{}", ::getpid());
  fs::remove_all(root);

  {
    std::vector<double> times;
    std::vector<double> cpu_times;
    spool::Spool spool = spool::open_spool(root / "put");
    for (int round = 0; round < 30; ++round) {
      runner::api::RunResult result = bench_result(1 << 20);
      const auto start = Clock::now();
      const double cpu_start = cpu_ms();
      spool.put(std::move(result));
      times.push_back(ms_since(start));
      cpu_times.push_back(cpu_ms() - cpu_start);
    }
    std::printf(
        "spool put, 1 MiB of evidence: median %.2f ms, worst %.2f ms (target 15 ms); median %.2f ms on the "
        "CPU\n",
        median(times), *std::max_element(times.begin(), times.end()), median(cpu_times));
  }
  {
    {
      spool::Spool spool = spool::open_spool(root / "open");
      for (int index = 0; index < 200; ++index) spool.put(bench_result(16 * 1024));
    }
    std::vector<double> times;
    std::size_t resumed = 0;
    for (int round = 0; round < 10; ++round) {
      const auto start = Clock::now();
      spool::Spool spool = spool::open_spool(root / "open");
      times.push_back(ms_since(start));
      resumed = spool.size();
    }
    std::printf("opening a spool of %zu entries: median %.2f ms (target 100 ms)\n", resumed, median(times));
  }
  {
    {
      spool::Spool spool = spool::open_spool(root / "full");
      for (int index = 0; index < 200; ++index) spool.put(bench_result(1 << 20));
    }
    std::uint16_t port = 0;
    const pid_t server = start_server(port);
    // From here on the peak counts only what opening and uploading the full spool takes.
    std::ofstream("/proc/self/clear_refs") << "5";
    async::Runtime runtime(2);
    auto client = client::build_agent_client(fmt::format("http://127.0.0.1:{}", port), client::TlsFiles{});
    auto state =
        cases::new_cases_state(std::move(client).value(), "tvr_bench", nullptr, 2,
                               spool::open_spool(root / "full"), std::make_shared<time::SystemClock>());
    const long opened_kib = status_kib("VmHWM:");
    const auto start = Clock::now();
    {
      // On the agent strand, which owns the case side's state: the spool's view is read there.
      const auto agent = boost::asio::make_strand(runtime.executor());
      async::TaskSet tasks(agent);
      tasks.spawn("upload", cases::upload_case_results(state));
      auto emptied = [](std::shared_ptr<cases::CasesState> cases) -> boost::asio::awaitable<bool> {
        co_return cases->spool_view.size == 0;
      };
      while (!runtime.run(async::on_strand(agent, emptied(state))).value()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    std::printf(
        "full spool (200 x 1 MiB): peak resident %.1f MiB after opening, %.1f MiB while uploading "
        "(target 40 MiB); uploaded in %.0f ms\n",
        static_cast<double>(opened_kib) / 1024, static_cast<double>(status_kib("VmHWM:")) / 1024,
        ms_since(start));
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
  }
  fs::remove_all(root);
  return 0;
}
