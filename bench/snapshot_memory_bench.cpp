// Accessibility snapshots of large ordinary pages against the whole agent: `tavolin-agent test run`
// on a page with one table of 6,000 rows (a report or a price list, about 1 MB of HTML), on a page
// whose one paragraph holds about 1 MB of words, and on a page with a 300-row table whose every step
// keeps a screenshot and a snapshot. For each case it prints the run's outcome, the agent process's
// wall time, its own CPU time and peak resident memory (Chromium's processes not counted), and the
// figure of the case: the time of one snapshot (the step that takes it, as the result gives it), or
// the snapshots taken in a 20 s loop.
//
// Usage: snapshot_memory_bench <tavolin-agent> [case...] (ROUNDS sets the runs of each case, default
// 3; times are medians, the peak memory the largest). Run as root, it passes TAVOLIN_NO_SANDBOX=true.
// Goals: the agent's peak at most 128 MiB in every case; the 6,000-row table's snapshot within 1.5 s.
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
#include <string_view>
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

std::string table_page(int rows) {
  std::string html =
      "<!doctype html><title>price list</title><h1>Price list</h1><table><thead><tr>"
      "<th>#</th><th>Item</th><th>Code</th><th>Price</th><th>Stock</th><th>Updated</th>"
      "</tr></thead><tbody>";
  for (int row = 1; row <= rows; ++row) {
    html += fmt::format(
        "<tr><td>{0}</td><td>Article number {0} of the spring catalogue</td><td>SKU-{0:06}</td>"
        "<td>{1}.{2:02} EUR</td><td>in stock at the main warehouse</td><td>2026-01-{3:02}</td></tr>\n",
        row, row % 977, row % 100, row % 28 + 1);
  }
  return html + "</tbody></table>";
}

std::string words_page() {
  std::string words;
  const char* kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
  for (std::size_t at = 0; words.size() < (std::size_t{1} << 20); ++at) {
    words += kWords[at % 8];
    words += ' ';
  }
  return "<!doctype html><title>words</title><p id=words>" + words + "</p>";
}

struct Case {
  const char* name;
  const char* page;
  const char* evidence;  // empty: the default
  int timeout_s;
  std::string script;
  // The step whose duration is the case's figure, when one is.
  const char* timed_step;
};

std::vector<Case> cases() {
  std::string steps60;
  std::string steps300;
  for (int at = 0; at < 300; ++at) (at < 60 ? steps60 : steps300) += fmt::format("app.step('s{}');\\n", at);
  return {
      {"table-expect", "/table6000", "", 60,
       "app.step('check');\\napp.expectText('h1', 'never', {timeout: 500});\\n", nullptr},
      {"table-snapshot", "/table6000", "", 60,
       "app.step('load');\\napp.readText('h1');\\napp.step('snapshot');\\napp.snapshot();\\napp.step('after')"
       ";\\n",
       "snapshot"},
      {"table-always", "/table6000", "always", 120,
       "app.step('read');\\nfor (let i = 0; i < 5; i++) app.readText('h1');\\napp.snapshot();\\n", nullptr},
      {"words-loop", "/words", "", 60,
       "app.step('loop');\\nconst began = Date.now();\\nlet n = 0;\\n"
       "while (Date.now() - began < 20000) { app.snapshot(); n++; }\\napp.step('snapshots ' + n);\\n",
       nullptr},
      {"steps-60", "/table300", "always", 120, steps60, nullptr},
      {"steps-300", "/table300", "always", 120, steps60 + steps300, nullptr},
  };
}

std::string test_file(const Case& each, const std::string& start_url) {
  const std::string evidence =
      each.evidence[0] != '\0' ? fmt::format("evidence = \"{}\"\n", each.evidence) : "";
  return fmt::format(
      "apiVersion = \"v1\"\nkind = \"Test\"\nmetadata = {{ name = \"{}\", owner = \"bench\" }}\n\n"
      "[spec]\ntimeout = \"{}s\"\n{}script = \"{}\"\n\n[spec.browser]\nstartUrl = \"{}\"\n",
      each.name, each.timeout_s, evidence, each.script, start_url);
}

struct Sample {
  double wall_s = 0;
  double cpu_s = 0;
  long peak_kib = 0;
  long loop_snapshots = -1;
  double timed_step_s = 0;
  std::string outcome;
  std::string last_step;
  std::size_t steps = 0;
};

Sample run_once(const std::string& agent, const Case& each, const fs::path& file, const fs::path& out) {
  const tav::bench::AgentRun run =
      tav::bench::run_agent_test("snapshot_memory_bench", agent, file, out, std::chrono::milliseconds(5));
  Sample sample;
  sample.wall_s = run.wall_s;
  sample.cpu_s = run.cpu_s;
  sample.peak_kib = run.peak_kib;
  std::ifstream result_file(out / "result.json");
  const std::string text((std::istreambuf_iterator<char>(result_file)), std::istreambuf_iterator<char>());
  const auto result = tav::json::parse(text);
  if (!result) {
    sample.outcome = "no result";
    return sample;
  }
  const auto& value = result.value();
  sample.outcome = value.value("result", std::string("?"));
  const auto steps = value.find("steps");
  for (const auto& step : steps != value.end() ? *steps : tav::json::Value::array()) {
    ++sample.steps;
    const auto name = step.value("name", std::string());
    sample.last_step = name;
    if (each.timed_step != nullptr && name == each.timed_step) {
      sample.timed_step_s = step.value("duration_ms", 0.0) / 1000.0;
    }
    constexpr std::string_view kLoopStep = "snapshots ";
    if (sample.loop_snapshots < 0 && name.starts_with(kLoopStep) && name.size() > kLoopStep.size()) {
      sample.loop_snapshots = std::atol(name.c_str() + kLoopStep.size());
    }
  }
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: snapshot_memory_bench <tavolin-agent> [case...]\n");
    return 2;
  }
  const std::string agent = fs::absolute(argv[1]).string();
  const std::vector<std::string> only(argv + 2, argv + argc);
  if (::geteuid() == 0) ::setenv("TAVOLIN_NO_SANDBOX", "true", 0);
  const int rounds = std::getenv("ROUNDS") != nullptr ? std::max(1, std::atoi(std::getenv("ROUNDS"))) : 3;
  std::map<std::string, Route> routes;
  routes["/table6000"] = Route{.body = table_page(6000)};
  routes["/table300"] = Route{.body = table_page(300)};
  routes["/words"] = Route{.body = words_page()};
  std::printf("pages: 6,000-row table %.2f MB, 300-row table %.2f MB, words %.2f MB; %d runs of each case\n",
              static_cast<double>(routes["/table6000"].body.size()) / 1e6,
              static_cast<double>(routes["/table300"].body.size()) / 1e6,
              static_cast<double>(routes["/words"].body.size()) / 1e6, rounds);
  TestServer server(routes);
  const fs::path work = fs::temp_directory_path() / fmt::format("snapshot_memory_bench.{}", ::getpid());
  fs::create_directories(work);
  for (const auto& each : cases()) {
    if (!only.empty() && std::find(only.begin(), only.end(), each.name) == only.end()) continue;
    const fs::path file = work / (std::string(each.name) + ".toml");
    std::ofstream(file) << test_file(each, server.url(each.page));
    std::vector<Sample> samples;
    for (int round = 0; round < rounds; ++round) samples.push_back(run_once(agent, each, file, work / "out"));
    long peak = 0;
    std::vector<double> walls;
    std::vector<double> cpus;
    std::vector<double> timed;
    std::vector<double> looped;
    for (const auto& sample : samples) {
      peak = std::max(peak, sample.peak_kib);
      walls.push_back(sample.wall_s);
      cpus.push_back(sample.cpu_s);
      timed.push_back(sample.timed_step_s);
      looped.push_back(static_cast<double>(sample.loop_snapshots));
    }
    std::printf("%-15s %s, %zu steps, last %s: agent wall %.2f s, CPU %.2f s, peak RSS %.1f MiB", each.name,
                samples.front().outcome.c_str(), samples.front().steps, samples.front().last_step.c_str(),
                median(walls), median(cpus), static_cast<double>(peak) / 1024.0);
    if (each.timed_step != nullptr) std::printf("; step '%s' %.2f s", each.timed_step, median(timed));
    if (const double count = median(looped); count > 0) {
      std::printf("; %.0f snapshots in the 20 s loop, %.2f s each", count, 20.0 / count);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}
