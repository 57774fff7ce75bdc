// The desktop worker as a process, driven by the runner's worker client over its pipes:
//   - start to greeting (the handshake answered): at most 300 ms under wine;
//   - one request round trip (`windows`): at most 2 ms;
//   - `open` of an app to its `Window` answer: at most 1 s;
//   - the worker's memory while idle: at most 15 MiB.
//
//   desktop_worker_bench <worker program> [<app program>]
//
// The worker program is started as `<program> desktop-worker`: the agent itself
// (tavolin-agent.exe under wine or on Windows), or on Linux the worker over the platform fakes
// (tests/desktop/worker/fake_platform_worker, whose "Notepad" is open already). With an app
// program (the test app, tests/testing/win32, which needs the argument "window"; an absolute path,
// under wine a Windows one such as Z:\\work\\...\\tav_test_app.exe), the bench
// registers it as the profile "benchapp" and opens and closes it; without one it opens the fakes'
// "Notepad", which is open already, once on each of a series of workers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.h"
#include "desktop/client/worker_client.h"

#ifdef _WIN32
#include <windows.h>
// tlhelp32.h and psapi.h need the types of windows.h first.
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#endif

namespace {

using namespace tav;
using namespace tav::desktop;
using Clock = std::chrono::steady_clock;
using Client = std::shared_ptr<client::WorkerClient>;

constexpr int kStarts = 10;
constexpr int kRoundTrips = 2000;
constexpr int kOpens = 10;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
  double p90 = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return Spread{values[values.size() / 2], values.front(), values.back(), values[values.size() * 9 / 10]};
}

void print(const char* what, const Spread& figures, const char* goal) {
  std::printf("%-34s median %8.3f ms  (%.3f .. %.3f, p90 %.3f)  goal %s\n", what, figures.median, figures.low,
              figures.high, figures.p90, goal);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "desktop_worker_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Memory {
  std::uint64_t resident = 0;  // the working set
  std::uint64_t own = 0;       // what is the process's alone: private bytes, or resident less shared
};

// The memory of this program's child processes: the worker is the only one.
std::optional<Memory> child_memory() {
#ifdef _WIN32
  const DWORD self = ::GetCurrentProcessId();
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<Memory> found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != self) continue;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    if (::K32GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                  sizeof counters)) {
      Memory sum = found.value_or(Memory{});
      sum.resident += counters.WorkingSetSize;
      // Wine leaves PrivateUsage 0; the commit charge is the same figure on Windows.
      sum.own += counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
      found = sum;
    }
    ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  return found;
#else
  const std::string self = std::to_string(::getpid());
  std::optional<Memory> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    std::optional<Memory> memory;
    bool ours = false;
    while (std::getline(status, line)) {
      std::istringstream fields(line);
      std::string name;
      std::string value;
      fields >> name >> value;
      if (name == "PPid:") ours = value == self;
      if (name == "VmRSS:") memory = Memory{std::stoull(value) * 1024, memory ? memory->own : 0};
      if (name == "RssAnon:" && memory) memory->own = std::stoull(value) * 1024;
    }
    if (ours && memory) {
      Memory sum = found.value_or(Memory{});
      sum.resident += memory->resident;
      sum.own += memory->own;
      found = sum;
    }
  }
  return found;
#endif
}

template <typename T>
T must(Result<client::WorkerResult<T>> outcome, const char* what) {
  if (!outcome) fail(std::string(what) + ": " + outcome.error().text());
  if (!outcome.value()) fail(std::string(what) + ": " + client::format_worker_error(outcome.value().error()));
  return std::move(outcome).value().value();
}

void must_ok(Result<client::WorkerResult<void>> outcome, const char* what) {
  if (!outcome) fail(std::string(what) + ": " + outcome.error().text());
  if (!outcome.value()) fail(std::string(what) + ": " + client::format_worker_error(outcome.value().error()));
}

boost::asio::awaitable<Result<std::vector<double>>> round_trips(Client client, int count) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    auto answer = co_await client::worker_request(client, protocol::op::Windows{});
    times.push_back(ms_since(start));
    if (!answer) co_return Error("windows: " + client::format_worker_error(answer.error()));
  }
  co_return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: desktop_worker_bench <worker program> [<app program>]");
  const std::string worker = argv[1];
  const std::optional<std::string> app_program =
      argc > 2 ? std::optional<std::string>(argv[2]) : std::nullopt;
  const std::string app = app_program ? "benchapp" : "Notepad";
  async::Runtime runtime{2};

  std::vector<double> starts;
  for (int i = 0; i < kStarts; ++i) {
    const auto start = Clock::now();
    Client client = must(runtime.run(client::start_worker(worker, false)), "start");
    starts.push_back(ms_since(start));
    client::end_worker(*client);
  }
  print("start to greeting", spread(starts), "<= 300 ms under wine");

  Client client = must(runtime.run(client::start_worker(worker, false)), "start");
  if (app_program) {
    std::map<std::string, protocol::AppProfile> profiles;
    profiles[app] = protocol::AppProfile{.app = *app_program, .args = {"window"}};
    must_ok(runtime.run(client::worker_set_profiles(client, profiles)), "set_profiles");
  }
  auto trips = runtime.run(round_trips(client, 50));  // warming up
  if (trips && trips.value()) trips = runtime.run(round_trips(client, kRoundTrips));
  if (!trips || !trips.value()) fail(!trips ? trips.error().text() : trips.value().error().text());
  print("`windows` round trip", spread(trips.value().value()), "<= 2 ms");

  std::vector<double> opens;
  for (int i = 0; i < kOpens; ++i) {
    // The fakes' "Notepad" opens once per worker: each open gets a worker of its own.
    Client opener = app_program ? client : must(runtime.run(client::start_worker(worker, false)), "start");
    const auto start = Clock::now();
    const protocol::Window window = must(
        runtime.run(client::worker_call<protocol::Window>(opener, protocol::op::Open{app, std::nullopt})),
        "open");
    opens.push_back(ms_since(start));
    if (i == 0) std::printf("opened \"%s\"\n", window.title.c_str());
    if (app_program) {
      (void)must(runtime.run(client::worker_call<protocol::Watched>(client, protocol::op::Close{})), "close");
    } else {
      client::end_worker(*opener);
    }
  }
  print("`open` to its Window answer", spread(opens), "<= 1 s");

  // Idle: the worker has served its requests and waits for the next.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  if (const auto memory = child_memory()) {
    std::printf("%-34s %8.1f MiB resident, %.1f MiB its own  goal <= 15 MiB\n", "worker memory, idle",
                static_cast<double>(memory->resident) / (1024.0 * 1024.0),
                static_cast<double>(memory->own) / (1024.0 * 1024.0));
  } else {
    std::printf("worker memory, idle: not readable\n");
  }
  client::end_worker(*client);
  return 0;
}
