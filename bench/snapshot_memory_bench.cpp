// Accessibility snapshots of large ordinary pages against the whole agent: `tavolin-agent test run`
// on a page with one table of 6,000 rows (a report or a price list, about 1 MB of HTML), on a page
// whose one paragraph holds about 1 MB of words, and on a page with a 300-row table whose every step
// keeps a screenshot and a snapshot. For each case it prints the run's outcome, the agent process's
// wall time, its own CPU time and peak resident memory (Chromium's processes not counted), and the
// figure of the case: the time of one snapshot (the step that takes it, as the result gives it), or
// the snapshots taken in a 20 s loop, and the time of the evidence the run keeps at the step's end
// (its screenshot, and its snapshot as the run keeps it, masked). Further cases take one snapshot of ordinary
// pages whose trees read otherwise than a table's (a site map, `display: contents`, `aria-owns`, deep
// nesting, an SVG chart, nested frames), and of the 6,000- and 60,000-row tables in a run with a secret, also
// with a search field above the table that takes its name from a label.
//
// Usage: snapshot_memory_bench <tavolin-agent> [case...] (ROUNDS sets the runs of each case, default
// 3; times are medians, the peak memory the largest). A case named with "+secret" (`sitemap+secret`)
// runs with a secret that the page never shows. Run as root, it passes TAVOLIN_NO_SANDBOX=true.
// Goals: the agent's peak at most 128 MiB in every case but the 60,000-row table (256 MiB); the
// 6,000-row table's snapshot within 1.5 s, with a secret too; no page's snapshot more than 1.1× the
// time of the browser's whole tree.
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
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent_process.h"
#include "base/json/value.h"
#include "snapshot_pages.h"
#include "testing/test_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tav::runner::testing::Route;
using tav::runner::testing::TestServer;

struct Case {
  const char* name;
  const char* page;
  const char* evidence;  // empty: the default
  int timeout_s;
  std::string script;
  // The step whose duration is the case's figure, when one is.
  const char* timed_step;
  // Whether the run has a secret (the page never shows it).
  bool secret = false;
};

std::string snapshot_script() {
  return "app.step('load');\\napp.readText('h1');\\napp.step('snapshot');\\napp.snapshot();\\napp.step('"
         "after')"
         ";\\n";
}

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
      {"sitemap", "/sitemap", "", 60, snapshot_script(), "snapshot"},
      {"contents", "/contents", "", 60, snapshot_script(), "snapshot"},
      {"owns", "/owns", "", 60, snapshot_script(), "snapshot"},
      {"deep", "/deep", "", 60, snapshot_script(), "snapshot"},
      {"chart", "/chart", "", 60, snapshot_script(), "snapshot"},
      {"frames", "/frame1", "", 60, snapshot_script(), "snapshot"},
      {"table-secret", "/table6000", "", 60, snapshot_script(), "snapshot", true},
      {"table60k-secret", "/table60000", "", 180, snapshot_script(), "snapshot", true},
      {"table-labelled-secret", "/labelled6000", "", 60, snapshot_script(), "snapshot", true},
      {"table60k-labelled-secret", "/labelled60000", "", 180, snapshot_script(), "snapshot", true},
  };
}

std::string test_file(const Case& each, const std::string& start_url) {
  const std::string evidence =
      each.evidence[0] != '\0' ? fmt::format("evidence = \"{}\"\n", each.evidence) : "";
  const std::string secrets = each.secret ? "secrets = { code = { secretRef = \"bench_code\" } }\n" : "";
  return fmt::format(
      "apiVersion = \"v1\"\nkind = \"Test\"\nmetadata = {{ name = \"{}\", owner = \"bench\" }}\n\n"
      "[spec]\ntimeout = \"{}s\"\n{}{}script = \"{}\"\n\n[spec.browser]\nstartUrl = \"{}\"\n",
      each.name, each.timeout_s, evidence, secrets, each.script, start_url);
}

struct Sample {
  double wall_s = 0;
  double cpu_s = 0;
  long peak_kib = 0;
  long loop_snapshots = -1;
  double timed_step_s = 0;
  // From the timed step's end to the next step's start: the evidence that the run keeps of the step
  // (its screenshot and its snapshot, masked as the run keeps it).
  double timed_evidence_s = -1;
  std::string outcome;
  std::string last_step;
  std::size_t steps = 0;
};

Sample run_once(const std::string& agent, const Case& each, const fs::path& file, const fs::path& out,
                const fs::path& secrets) {
  std::vector<std::string> more;
  if (each.secret) more = {"--secrets", secrets.string()};
  const tav::bench::AgentRun run = tav::bench::run_agent_test("snapshot_memory_bench", agent, file, out,
                                                              std::chrono::milliseconds(5), more);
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
  std::optional<double> timed_end_ms;
  for (const auto& step : steps != value.end() ? *steps : tav::json::Value::array()) {
    ++sample.steps;
    const auto name = step.value("name", std::string());
    sample.last_step = name;
    if (timed_end_ms) {
      sample.timed_evidence_s = (step.value("offset_ms", 0.0) - *timed_end_ms) / 1000.0;
      timed_end_ms.reset();
    }
    if (each.timed_step != nullptr && name == each.timed_step) {
      sample.timed_step_s = step.value("duration_ms", 0.0) / 1000.0;
      timed_end_ms = step.value("offset_ms", 0.0) + step.value("duration_ms", 0.0);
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
  std::map<std::string, Route> routes = tav::bench::snapshot_page_routes();
  std::printf("pages: 6,000-row table %.2f MB, 300-row table %.2f MB, words %.2f MB; %d runs of each case\n",
              static_cast<double>(routes["/table6000"].body.size()) / 1e6,
              static_cast<double>(routes["/table300"].body.size()) / 1e6,
              static_cast<double>(routes["/words"].body.size()) / 1e6, rounds);
  TestServer server(routes);
  const fs::path work = fs::temp_directory_path() / fmt::format("snapshot_memory_bench.{}", ::getpid());
  fs::create_directories(work);
  const fs::path secrets = work / "secrets.toml";
  std::ofstream(secrets) << "bench_code = \"Zq7Wm2XkP4vR9sT1\"\n";
  // A case named with "+secret" runs with a secret that the page never shows.
  std::vector<Case> chosen;
  for (auto each : cases()) {
    const std::string with_secret = std::string(each.name) + "+secret";
    if (only.empty() || std::find(only.begin(), only.end(), each.name) != only.end()) chosen.push_back(each);
    if (std::find(only.begin(), only.end(), with_secret) != only.end()) {
      each.secret = true;
      chosen.push_back(each);
    }
  }
  for (const auto& each : chosen) {
    const fs::path file = work / (std::string(each.name) + ".toml");
    std::ofstream(file) << test_file(each, server.url(each.page));
    std::vector<Sample> samples;
    for (int round = 0; round < rounds; ++round)
      samples.push_back(run_once(agent, each, file, work / "out", secrets));
    long peak = 0;
    std::vector<double> walls;
    std::vector<double> cpus;
    std::vector<double> timed;
    std::vector<double> evidence;
    std::vector<double> looped;
    for (const auto& sample : samples) {
      evidence.push_back(sample.timed_evidence_s);
      peak = std::max(peak, sample.peak_kib);
      walls.push_back(sample.wall_s);
      cpus.push_back(sample.cpu_s);
      timed.push_back(sample.timed_step_s);
      looped.push_back(static_cast<double>(sample.loop_snapshots));
    }
    std::printf("%-15s%s %s, %zu steps, last %s: agent wall %.2f s, CPU %.2f s, peak RSS %.1f MiB", each.name,
                each.secret ? " (secret)" : "", samples.front().outcome.c_str(), samples.front().steps,
                samples.front().last_step.c_str(), median(walls), median(cpus),
                static_cast<double>(peak) / 1024.0);
    if (each.timed_step != nullptr) std::printf("; step '%s' %.2f s", each.timed_step, median(timed));
    if (const double kept = median(evidence); kept >= 0) std::printf(", its kept evidence %.2f s", kept);
    if (const double count = median(looped); count > 0) {
      std::printf("; %.0f snapshots in the 20 s loop, %.2f s each", count, 20.0 / count);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}
