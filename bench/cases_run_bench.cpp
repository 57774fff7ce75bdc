// One machine serving many tests at once, side by side with what a CI job would run instead:
//   - `tavolin-agent run` with case_concurrency 4 against a fake test server on 127.0.0.1 that
//     dispatches 20 suite cases of the 20-step scenario (bench/local_run/scenario20.toml) against the
//     peers' fixture app: wall time until the 20 results are stored, CPU time of the agent and its
//     browser, and the agent's own peak resident memory;
//   - Playwright Test running the same 20 tests with 4 workers (the peers' harness, pwtest/);
//   - the time from SIGINT to the agent's exit while no run is under way.
// The two sides alternate for ROUNDS rounds (default 3); the medians are printed with their ratios.
// The CPU time is that of each side's whole process tree: the bench is the child subreaper of what it
// starts, so the browser processes that outlive their parent (Chromium's zygotes, which carry the
// renderers' CPU, and its crash handler) are reparented to it; after a side exits they get a moment
// to end, those still there are ended, and all are reaped, so their CPU is in the children's usage
// like the side's own. Both sides are counted the same way.
//
// Usage: cases_run_bench <tavolin-agent> <anchors copy with `npm ci` done> (KEEP_WORK=1 keeps the
// agent's and Playwright's logs)
// Goals: wall and CPU at most 0.6× Playwright's, the agent's own memory at most 40 MiB, the stop
// within 1 s.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testing/fake_agent_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tav::testing::FakeAgentServer;
using tav::testing::FakeReply;
using tav::testing::FakeRequest;

constexpr int kCases = 20;
constexpr int kFixturePort = 18765;

// The scenario's script, as bench/local_run/scenario20.toml has it, in JSON.
constexpr const char* kScenarioScript =
    R"(app.fill('#username', 'alice');\n)"
    R"(app.fill('#password', 's3cret');\n)"
    R"(app.click('#login-btn');\n)"
    R"(app.waitFor('#delayed');\n)"
    R"(app.expectText('#welcome', 'Welcome, alice');\n)"
    R"(app.expectText('#delayed', 'Data loaded for alice');\n)"
    R"(app.select('#colour', 'green');\n)"
    R"(app.check('#agree');\n)"
    R"(app.expectText('#prefs-out', 'colour=green agree=true');\n)"
    R"(const people = app.readTable('#people');\n)"
    R"(app.assert(people.rows.length === 5 && people.rows[2][0] === 'Carol', 'table');\n)"
    R"(app.click('#open-dialog');\n)"
    R"(app.expectText('#dlg-text', 'Hello from the dialog');\n)"
    R"(app.click('#dlg-close');\n)"
    R"(app.answerDialogs({ accept: true });\n)"
    R"(app.click('#confirm-btn');\n)"
    R"(app.expectText('#confirm-result', 'confirmed');\n)"
    R"(app.screenshot('scenario');\n)";

std::string case_json(int index) {
  return fmt::format(
      R"({{"case":"0190f1a2-0000-7000-8000-{:012x}","attempt":1,"run":"0190f1a2-0000-7000-8000-0000000000ff",)"
      R"("revision":1,"test":{{"name":"scenario20 #{}","timeout":"1m","evidence":"off",)"
      R"("browser":{{"startUrl":"http://127.0.0.1:{}/app.html","viewport":{{"width":1280,"height":800}}}},)"
      R"("script":"{}","script_hash":"scenario20"}},)"
      R"("bounds":{{"timeout_ms":60000,"max_actions":1000,"max_wait_ms":30000,"max_output":1048576,)"
      R"("max_evidence":16777216}}}})",
      index + 1, index + 1, kFixturePort, kScenarioScript);
}

// The browser capacity a poll offers, from its body.
int offered_browsers(const std::string& body) {
  const std::string key = R"("browser":)";
  const auto at = body.find(key);
  return at == std::string::npos ? 0 : std::atoi(body.c_str() + at + key.size());
}

double seconds_of(const timeval& value) {
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

double children_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

long peak_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra,
            const fs::path& dir, const fs::path& log) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : extra) merged[name] = value;
  std::vector<std::string> pairs;
  for (const auto& [name, value] : merged) pairs.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& pair : pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_exit(pid_t pid) {
  int raw = 0;
  if (::waitpid(pid, &raw, 0) != pid) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The fixture server, the one child that is not a side's.
pid_t g_fixtures = -1;

// This process's children (adopted orphans included) but the fixture server, from /proc.
std::vector<pid_t> own_children() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const pid_t me = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0 || pid == g_fixtures) continue;
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and brackets: the state and the parent follow the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == me)
      found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

struct Orphans {
  int seen = 0;
  int ended = 0;
};

// Reaps the processes a side left behind, ending with SIGKILL those still alive after `grace`.
// Ending one may hand its own children over to this process; the loop reaps those too.
Orphans reap_orphans(std::chrono::milliseconds grace) {
  Orphans orphans;
  std::vector<pid_t> seen, ended;
  const auto deadline = Clock::now() + grace;
  while (true) {
    std::vector<pid_t> alive;
    for (const pid_t pid : own_children()) {
      if (std::find(seen.begin(), seen.end(), pid) == seen.end()) seen.push_back(pid);
      if (::waitpid(pid, nullptr, WNOHANG) == 0) alive.push_back(pid);
    }
    if (alive.empty()) break;
    if (Clock::now() >= deadline) {
      for (const pid_t pid : alive) {
        if (::kill(pid, SIGKILL) == 0 && std::find(ended.begin(), ended.end(), pid) == ended.end())
          ended.push_back(pid);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  orphans.seen = static_cast<int>(seen.size());
  orphans.ended = static_cast<int>(ended.size());
  return orphans;
}

constexpr std::chrono::milliseconds kOrphanGrace{2000};

// A test server that hands out `kCases` cases as the agent offers room, and stores the results.
// Like a real one it holds a poll that it has nothing for open (up to 25 s), and answers it with
// nothing as soon as a newer poll comes; a case's start report (which offers nothing) is answered
// at once.
class CaseServer {
 public:
  explicit CaseServer(int cases) : remaining_(cases) {
    server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60})"});
    server_.on("config", FakeReply{404, ""});
    // Held open, as a server holds an exploration poll it has no request for.
    server_.on("explore/poll", FakeReply{.fault = tav::testing::FakeFault::Stall});
    server_.on("cases/poll", [this](const FakeRequest& request) {
      std::vector<std::string> cases;
      {
        std::unique_lock lock(mutex_);
        const int offered = offered_browsers(request.body);
        const std::uint64_t mine = ++generation_;
        changed_.notify_all();
        const auto until = Clock::now() + std::chrono::seconds(25);
        while (offered > 0 && remaining_ == 0 && generation_ == mine && !stopping_ && Clock::now() < until) {
          changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
        const int take = generation_ == mine ? std::min(offered, remaining_) : 0;
        for (int index = 0; index < take; ++index) cases.push_back(case_json(next_++));
        remaining_ -= take;
      }
      std::string listed;
      for (const auto& entry : cases) listed += (listed.empty() ? "" : ",") + entry;
      return FakeReply{200, R"({"cases":[)" + listed + R"(],"cancel":[]})"};
    });
    server_.serve_results();
  }

  std::string url() const { return server_.url(); }
  std::size_t stored() const { return server_.stored().size(); }
  std::size_t passed() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests("results")) {
      if (request.body.find(R"("result":"passed")") != std::string::npos) ++count;
    }
    return count;
  }
  std::size_t polls() const { return server_.count("cases/poll"); }
  // Lets every held poll go, so that the server can stop.
  void stop() {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  ~CaseServer() { stop(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int remaining_;
  int next_ = 0;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  // Last: stopped (its threads joined) before the state its handlers use goes.
  FakeAgentServer server_;
};

std::map<std::string, std::string> agent_env(const std::string& url, const fs::path& state) {
  std::map<std::string, std::string> env = {
      {"TAVOLIN_SERVER_URL", url},        {"TAVOLIN_AGENT_TOKEN", "tvr_bench"},
      {"TAVOLIN_INSTANCE_ID", "i-bench"}, {"TAVOLIN_STATE_DIR", state.string()},
      {"TAVOLIN_CASE_CONCURRENCY", "4"},  {"TAVOLIN_CONCURRENCY", "4"},
  };
  if (::geteuid() == 0) env["TAVOLIN_NO_SANDBOX"] = "true";
  return env;
}

struct SideFigures {
  double wall = 0;
  double cpu = 0;
  double peak_mib = 0;
  Orphans orphans;
  bool ok = false;
};

SideFigures agent_round(const std::string& agent, const fs::path& work) {
  SideFigures figures;
  CaseServer server(kCases);
  const fs::path state = work / "agent-state";
  fs::remove_all(state);
  const double cpu_before = children_cpu();
  const auto started = Clock::now();
  const pid_t pid = spawn({agent, "run"}, agent_env(server.url(), state), work, work / "agent.log");
  if (pid <= 0) return figures;
  long peak = 0;
  const auto limit = started + std::chrono::minutes(5);
  while (server.stored() < static_cast<std::size_t>(kCases) && Clock::now() < limit) {
    peak = std::max(peak, peak_kib(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  figures.wall = std::chrono::duration<double>(Clock::now() - started).count();
  peak = std::max(peak, peak_kib(pid));
  ::kill(pid, SIGINT);
  const int status = wait_exit(pid);
  figures.orphans = reap_orphans(kOrphanGrace);
  figures.cpu = children_cpu() - cpu_before;
  figures.peak_mib = static_cast<double>(peak) / 1024.0;
  figures.ok = status == 0 && server.passed() == static_cast<std::size_t>(kCases);
  if (!figures.ok) {
    std::fprintf(stderr, "agent round: exit %d, %zu of %d results passed (see %s)\n", status, server.passed(),
                 kCases, (work / "agent.log").c_str());
  }
  return figures;
}

SideFigures playwright_round(const fs::path& anchors, const fs::path& work) {
  SideFigures figures;
  const double cpu_before = children_cpu();
  const auto started = Clock::now();
  const pid_t pid = spawn({"node", (anchors / "node_modules/@playwright/test/cli.js").string(), "test", "-c",
                           (anchors / "pwtest/playwright.config.cjs").string()},
                          {{"PWTEST_WORKERS", "4"}, {"PWTEST_N", std::to_string(kCases)}}, anchors,
                          work / "playwright.log");
  if (pid <= 0) return figures;
  const int status = wait_exit(pid);
  figures.wall = std::chrono::duration<double>(Clock::now() - started).count();
  figures.orphans = reap_orphans(kOrphanGrace);
  figures.cpu = children_cpu() - cpu_before;
  figures.ok = status == 0;
  if (!figures.ok) {
    std::fprintf(stderr, "playwright round: exit %d (see %s)\n", status, (work / "playwright.log").c_str());
  }
  return figures;
}

// The time from SIGINT to the exit of an agent that polls and runs nothing.
double stop_round(const std::string& agent, const fs::path& work) {
  CaseServer server(0);
  const fs::path state = work / "stop-state";
  fs::remove_all(state);
  const pid_t pid = spawn({agent, "run"}, agent_env(server.url(), state), work, work / "stop.log");
  if (pid <= 0) return -1;
  const auto limit = Clock::now() + std::chrono::minutes(1);
  while (server.polls() < 2 && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Settled: the browser probe is done and the polls are answered.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto signalled = Clock::now();
  ::kill(pid, SIGINT);
  const int status = wait_exit(pid);
  const double took = std::chrono::duration<double>(Clock::now() - signalled).count();
  reap_orphans(kOrphanGrace);
  return status == 0 ? took : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: cases_run_bench <tavolin-agent> <anchors copy with npm ci done>\n");
    return 2;
  }
  const std::string agent = fs::absolute(argv[1]).string();
  const fs::path anchors = fs::absolute(argv[2]);
  const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 3;
  const fs::path work = fs::temp_directory_path() / fmt::format("cases-run-bench-{}", ::getpid());
  fs::create_directories(work);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    std::perror("cases_run_bench: prctl(PR_SET_CHILD_SUBREAPER)");
    return 2;
  }

  // The fixture app, as the peers' harness serves it.
  const pid_t fixtures = spawn({"node", "serve.mjs"}, {{"BENCH_PORT", std::to_string(kFixturePort)}}, anchors,
                               work / "serve.log");
  g_fixtures = fixtures;
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::vector<double> agent_wall, agent_cpu, agent_peak, pw_wall, pw_cpu, loads;
  for (int round = 0; round < rounds; ++round) {
    loads.push_back(load_average());
    const SideFigures ours = agent_round(agent, work);
    const SideFigures theirs = playwright_round(anchors, work);
    std::printf(
        "round %d: agent %.2f s wall, %.2f s CPU, %.1f MiB, orphans %d/%d ended%s; Playwright %.2f s wall, "
        "%.2f s CPU, orphans %d/%d ended%s\n",
        round + 1, ours.wall, ours.cpu, ours.peak_mib, ours.orphans.seen, ours.orphans.ended,
        ours.ok ? "" : " (FAILED)", theirs.wall, theirs.cpu, theirs.orphans.seen, theirs.orphans.ended,
        theirs.ok ? "" : " (FAILED)");
    std::fflush(stdout);
    if (!ours.ok || !theirs.ok) continue;
    agent_wall.push_back(ours.wall);
    agent_cpu.push_back(ours.cpu);
    agent_peak.push_back(ours.peak_mib);
    pw_wall.push_back(theirs.wall);
    pw_cpu.push_back(theirs.cpu);
  }
  std::vector<double> stops;
  for (int round = 0; round < 3; ++round) stops.push_back(stop_round(agent, work));

  ::kill(fixtures, SIGTERM);
  wait_exit(fixtures);

  if (!agent_wall.empty()) {
    const double wall = median(agent_wall), cpu = median(agent_cpu);
    const double their_wall = median(pw_wall), their_cpu = median(pw_cpu);
    std::printf(
        "20 cases, 4 at once (median of %zu rounds, load %.1f-%.1f): agent %.2f s wall, %.2f s CPU, own peak "
        "%.1f MiB; Playwright Test, 4 workers: %.2f s wall, %.2f s CPU (whole process trees); wall %.2fx, "
        "CPU "
        "%.2fx (goals 0.6x, 0.6x, 40 MiB)\n",
        agent_wall.size(), *std::min_element(loads.begin(), loads.end()),
        *std::max_element(loads.begin(), loads.end()), wall, cpu, median(agent_peak), their_wall, their_cpu,
        wall / their_wall, cpu / their_cpu);
  }
  std::printf("stop after SIGINT while idle: %.3f s, %.3f s, %.3f s (goal 1 s; -1: not a clean exit)\n",
              stops[0], stops[1], stops[2]);
  if (std::getenv("KEEP_WORK") != nullptr) {
    std::printf("logs kept in %s\n", work.c_str());
  } else {
    fs::remove_all(work);
  }
  return 0;
}
