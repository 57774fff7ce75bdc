// Hostile pages against the whole agent: `tavolin-agent test run` on a page that floods its console
// with 200,000 messages after a click, and on a page that builds 3,000 frames as it loads, each test
// with a 5 s time-out and every piece of evidence kept. For each it prints the run's duration as the
// result gives it, how far the run ended past its deadline, the time from the end of its last step to
// the end of the run, the agent process's wall time, its own CPU time and peak resident memory
// (Chromium's processes not counted), and the console messages the run dropped past the log's bounds.
//
// Usage: page_flood_bench <tavolin-agent> (ROUNDS sets the runs of each page, default 3; the figures
// are the medians, the peak memory the largest). Run as root, it passes TAVOLIN_NO_SANDBOX=true.
// Goals: each run ends within its deadline plus 5 s, the agent under 256 MiB.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent_process.h"
#include "base/json/value.h"
#include "testing/test_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tav::runner::testing::Route;
using tav::runner::testing::TestServer;

constexpr int kTimeoutSeconds = 5;

struct Fixture {
  const char* name;
  const char* path;
  const char* script;
};

const Fixture kFixtures[] = {
    {"200,000 console messages", "/flood", "app.step('flood');\\napp.click('#go');\\napp.step('after');\\n"},
    {"3,000 frames", "/frames", "app.step('look');\\napp.expectText('#done', 'never');\\n"},
};

std::map<std::string, Route> pages() {
  std::map<std::string, Route> routes;
  routes["/flood"] = Route{.body =
                               "<button id=go onclick=\"for (let i = 0; i < 200000; i++)"
                               " console.log('flood message ' + i);\">go</button>"};
  routes["/frames"] = Route{.body =
                                "<p id=done>building</p><script>for (let i = 0; i < 3000; i++) {"
                                " const f = document.createElement('iframe'); f.src = 'about:blank';"
                                " document.body.appendChild(f); }</script>"};
  return routes;
}

std::string test_file(const Fixture& fixture, const std::string& start_url) {
  return fmt::format(
      "apiVersion = \"v1\"\nkind = \"Test\"\nmetadata = {{ name = \"flood\", owner = \"bench\" }}\n\n"
      "[spec]\ntimeout = \"{}s\"\nevidence = \"always\"\nscript = \"{}\"\n\n[spec.browser]\nstartUrl = "
      "\"{}\"\n",
      kTimeoutSeconds, fixture.script, start_url);
}

struct Sample {
  double wall_s = 0;
  double cpu_s = 0;
  long peak_kib = 0;
  double duration_s = 0;
  double last_step_to_end_s = 0;
  std::uint64_t dropped = 0;
  std::string outcome;
};

Sample run_once(const std::string& agent, const fs::path& file, const fs::path& out) {
  const tav::bench::AgentRun run =
      tav::bench::run_agent_test("page_flood_bench", agent, file, out, std::chrono::milliseconds(10));
  const std::string& log = run.log;
  Sample sample;
  sample.wall_s = run.wall_s;
  sample.cpu_s = run.cpu_s;
  sample.peak_kib = run.peak_kib;

  std::ifstream result_file(out / "result.json");
  const std::string result_text((std::istreambuf_iterator<char>(result_file)),
                                std::istreambuf_iterator<char>());
  const auto result = tav::json::parse(result_text);
  if (!result) {
    std::fprintf(stderr, "page_flood_bench: no result in %s (see %s)\n", out.c_str(), log.c_str());
    std::exit(2);
  }
  const auto& value = result.value();
  sample.outcome = value.value("result", std::string("?"));
  const double duration_ms = value.value("duration_ms", 0.0);
  sample.duration_s = duration_ms / 1000.0;
  double last_end_ms = 0;
  const auto steps = value.find("steps");
  for (const auto& step : steps != value.end() ? *steps : tav::json::Value::array()) {
    if (step.value("result", std::string()) == "not_run") continue;
    last_end_ms = std::max(last_end_ms, step.value("offset_ms", 0.0) + step.value("duration_ms", 0.0));
  }
  sample.last_step_to_end_s = (duration_ms - last_end_ms) / 1000.0;
  std::ifstream console_file(out / "console.json");
  const std::string console_text((std::istreambuf_iterator<char>(console_file)),
                                 std::istreambuf_iterator<char>());
  if (const auto console = tav::json::parse(console_text)) {
    sample.dropped = console.value().value("dropped", std::uint64_t{0});
  }
  return sample;
}

template <typename Field>
double median(std::vector<Sample> samples, Field field) {
  std::vector<double> values;
  for (const auto& sample : samples) values.push_back(static_cast<double>(field(sample)));
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: page_flood_bench <tavolin-agent>\n");
    return 2;
  }
  const std::string agent = fs::absolute(argv[1]).string();
  if (::geteuid() == 0) ::setenv("TAVOLIN_NO_SANDBOX", "true", 0);
  const int rounds = std::getenv("ROUNDS") != nullptr ? std::max(1, std::atoi(std::getenv("ROUNDS"))) : 3;
  TestServer server(pages());
  const fs::path work = fs::temp_directory_path() / fmt::format("page_flood_bench.{}", ::getpid());
  fs::create_directories(work);
  std::printf("each test: time-out %d s, evidence always; medians of %d runs (peak memory: the largest)\n",
              kTimeoutSeconds, rounds);
  for (const auto& fixture : kFixtures) {
    const fs::path file = work / (std::string(fixture.path + 1) + ".toml");
    std::ofstream(file) << test_file(fixture, server.url(fixture.path));
    std::vector<Sample> samples;
    for (int round = 0; round < rounds; ++round) samples.push_back(run_once(agent, file, work / "out"));
    long peak = 0;
    for (const auto& sample : samples) peak = std::max(peak, sample.peak_kib);
    std::printf(
        "%-26s %s in %.2f s: %.2f s past the deadline, %.2f s from the last step to the end; agent wall "
        "%.2f s, CPU %.2f s, peak RSS %.1f MiB; console dropped %.0f\n",
        fixture.name, samples.front().outcome.c_str(),
        median(samples, [](const Sample& s) { return s.duration_s; }),
        median(samples, [](const Sample& s) { return s.duration_s - kTimeoutSeconds; }),
        median(samples, [](const Sample& s) { return s.last_step_to_end_s; }),
        median(samples, [](const Sample& s) { return s.wall_s; }),
        median(samples, [](const Sample& s) { return s.cpu_s; }), static_cast<double>(peak) / 1024.0,
        median(samples, [](const Sample& s) { return s.dropped; }));
  }
  fs::remove_all(work);
  return 0;
}
